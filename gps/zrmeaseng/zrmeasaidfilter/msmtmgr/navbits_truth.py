#!/usr/bin/env python3
"""Flattens the navigation-bit generator's truth JSON into lines the frame-manager tests
read without a JSON parser:
  GSF sv id tow bit w0..w9        a GPS/QZSS subframe (transmitted words, hex)
  GEPH sv name value              the ephemeris after quantisation
  GLS sv string tod_s symbol bits a GLONASS string (85 bits, bit 85 first)
  SBM sv type bit w0..w7          an SBAS message
  GINV sv 0|1                     whether the stream was sent inverted
"""
import json
import sys

t = json.load(open(sys.argv[1]))
for g in t.get("gps", []):
    print("GINV", g["sv"], 1 if g.get("polarity_inverted") else 0)
    for sf in g["subframes"]:
        print("GSF", g["sv"], sf["id"], sf["tow"], sf["bit"], " ".join(sf["words"]))
    for k, v in g["ephemeris"].items():
        print("GEPH", g["sv"], k, repr(float(v)))
for g in t.get("glonass", []):
    for s in g["strings"]:
        print("GLS", g["sv"], s["string"], s["tod_s"], s["symbol"], s["bits"])
for s in t.get("sbas", []):
    for m in s["messages"]:
        print("SBM", s["sv"], m["type"], m["bit"], " ".join(m["words"]))
