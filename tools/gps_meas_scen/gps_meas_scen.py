#!/usr/bin/env python3
"""Scenario writer for the measurement aid filter: from a scenario description (receiver
motion, receiver clock, satellites, noise, outliers, seed) it writes the truth per epoch, a
satellite aid set at a reference time and the DSP measurements per epoch, as text.

Orbits and satellite clocks come from broadcast ephemerides (given, or generated), computed
as the GPS signal interface defines them. No atmosphere is modelled. Deterministic for
a seed. See README.md for the formats."""

import argparse
import json
import math
import os
import random
import sys

C = 299792458.0
MU = 3.986005e14
OMEGA_E = 7.2921151467e-5
F_REL = -4.442807633e-10
WGS_A = 6378137.0
WGS_F = 1.0 / 298.257223563
L1 = 1575.42e6
SS_OFFSET = -174.0  # dBm of a 1 Hz noise band: SS = C/N0 + this
REF_CN0 = 45.0       # the noise levels are given at this C/N0
WEEK = 604800.0

EPH_KEYS = ("prn", "week", "toe", "toc", "sqrtA", "e", "i0", "Omega0", "omega", "M0", "deltaN", "idot",
            "OmegaDot", "cuc", "cus", "crc", "crs", "cic", "cis", "af0", "af1", "af2", "tgd")


class ScenError(Exception):
    pass


# ---- geodesy -------------------------------------------------------------------------------

def geodetic_to_ecef(lat, lon, h):
    la, lo = math.radians(lat), math.radians(lon)
    e2 = WGS_F * (2 - WGS_F)
    n = WGS_A / math.sqrt(1 - e2 * math.sin(la) ** 2)
    return ((n + h) * math.cos(la) * math.cos(lo), (n + h) * math.cos(la) * math.sin(lo),
            (n * (1 - e2) + h) * math.sin(la))


def ecef_to_geodetic(x, y, z):
    e2 = WGS_F * (2 - WGS_F)
    lon = math.atan2(y, x)
    p = math.hypot(x, y)
    lat = math.atan2(z, p * (1 - e2))
    h = 0.0
    for _ in range(10):
        n = WGS_A / math.sqrt(1 - e2 * math.sin(lat) ** 2)
        h = p / math.cos(lat) - n
        lat = math.atan2(z, p * (1 - e2 * n / (n + h)))
    return math.degrees(lat), math.degrees(lon), h


def az_el(rx, sat):
    lat, lon, _ = ecef_to_geodetic(*rx)
    la, lo = math.radians(lat), math.radians(lon)
    d = [s - r for s, r in zip(sat, rx)]
    e = -math.sin(lo) * d[0] + math.cos(lo) * d[1]
    n = -math.sin(la) * math.cos(lo) * d[0] - math.sin(la) * math.sin(lo) * d[1] + math.cos(la) * d[2]
    u = math.cos(la) * math.cos(lo) * d[0] + math.cos(la) * math.sin(lo) * d[1] + math.sin(la) * d[2]
    return math.degrees(math.atan2(e, n)) % 360.0, math.degrees(math.atan2(u, math.hypot(e, n)))


def sub(a, b):
    return [x - y for x, y in zip(a, b)]


def norm(a):
    return math.sqrt(sum(x * x for x in a))


# ---- orbits and satellite clocks -------------------------------------------------------------

def _tk(t, ref):
    d = t - ref
    if d > WEEK / 2:
        d -= WEEK
    elif d < -WEEK / 2:
        d += WEEK
    return d


def sat_state(eph, t):
    """ECEF position (frame at t) and clock offset (s, with the relativistic term, less
    TGD) of the satellite at GPS time of week t."""
    a = eph["sqrtA"] ** 2
    tk = _tk(t, eph["toe"])
    n = math.sqrt(MU / a ** 3) + eph["deltaN"]
    m = eph["M0"] + n * tk
    e = eph["e"]
    ea = m
    for _ in range(30):
        nxt = m + e * math.sin(ea)
        if abs(nxt - ea) < 1e-15:
            ea = nxt
            break
        ea = nxt
    v = math.atan2(math.sqrt(1 - e * e) * math.sin(ea), math.cos(ea) - e)
    phi = v + eph["omega"]
    s2, c2 = math.sin(2 * phi), math.cos(2 * phi)
    u = phi + eph["cus"] * s2 + eph["cuc"] * c2
    r = a * (1 - e * math.cos(ea)) + eph["crs"] * s2 + eph["crc"] * c2
    i = eph["i0"] + eph["idot"] * tk + eph["cis"] * s2 + eph["cic"] * c2
    om = eph["Omega0"] + (eph["OmegaDot"] - OMEGA_E) * tk - OMEGA_E * eph["toe"]
    xp, yp = r * math.cos(u), r * math.sin(u)
    pos = (xp * math.cos(om) - yp * math.cos(i) * math.sin(om),
           xp * math.sin(om) + yp * math.cos(i) * math.cos(om),
           yp * math.sin(i))
    tc = _tk(t, eph["toc"])
    clk = eph["af0"] + eph["af1"] * tc + eph["af2"] * tc * tc + F_REL * e * eph["sqrtA"] * math.sin(ea) - eph["tgd"]
    return pos, clk


def sat_vel(eph, t, h=0.5):
    p1, c1 = sat_state(eph, t - h)
    p2, c2 = sat_state(eph, t + h)
    return [(b - a) / (2 * h) for a, b in zip(p1, p2)], (c2 - c1) / (2 * h)


def generate_ephemerides(rnd, tow, week, count):
    """A Walker-like constellation: six planes of 55 degrees, the satellites spread over them."""
    toe = math.floor(tow / 7200.0) * 7200.0
    out = []
    for k in range(count):
        plane, slot = k % 6, k // 6
        per_plane = (count + 5) // 6
        out.append({
            "prn": k + 1, "week": week, "toe": toe, "toc": toe, "sqrtA": 5153.6 + rnd.uniform(-1, 1),
            "e": rnd.uniform(0.001, 0.015), "i0": math.radians(55.0 + rnd.uniform(-1, 1)),
            "Omega0": math.radians(60.0 * plane + rnd.uniform(-2, 2)) - math.pi,
            "omega": rnd.uniform(-math.pi, math.pi),
            "M0": math.radians((360.0 / per_plane) * slot + 15.0 * plane) % (2 * math.pi) - math.pi,
            "deltaN": 4.5e-9, "idot": 1e-10, "OmegaDot": -8.0e-9,
            "cuc": 1e-6, "cus": 6e-6, "crc": 250.0, "crs": 20.0, "cic": 1e-7, "cis": -5e-8,
            "af0": rnd.uniform(-3e-4, 3e-4), "af1": rnd.uniform(-5e-12, 5e-12), "af2": 0.0,
            "tgd": rnd.uniform(-1e-8, 1e-8),
        })
    return out


def pseudorange(eph, rx, t_gps, bias):
    """Light-time solution for a receiver at rx at true GPS time t_gps with clock bias
    bias (s). Returns (geometric range, pseudorange, transmit time, satellite position in
    the ECEF frame of reception, satellite clock offset)."""
    rho = 0.075 * C
    for _ in range(10):
        ttx = t_gps - rho / C
        pos, clk = sat_state(eph, ttx)
        th = OMEGA_E * rho / C
        rot = (pos[0] * math.cos(th) + pos[1] * math.sin(th), -pos[0] * math.sin(th) + pos[1] * math.cos(th), pos[2])
        nr = norm(sub(rot, rx))
        if abs(nr - rho) < 1e-7:
            rho = nr
            break
        rho = nr
    ttx = t_gps - rho / C
    pos, clk = sat_state(eph, ttx)
    return rho, rho + C * (bias - clk), ttx, rot, clk


# ---- receiver motion and clock -------------------------------------------------------------------

class Motion:
    def __init__(self, spec):
        mode = spec.get("mode", "static")
        if mode == "static":
            self.points = [geodetic_to_ecef(*spec["position"])]
            self.speed = 0.0
        elif mode in ("walking", "driving", "waypoints"):
            wps = spec.get("waypoints")
            if not wps or len(wps) < 2:
                raise ScenError("receiver mode %s needs two or more waypoints" % mode)
            self.points = [geodetic_to_ecef(*w) for w in wps]
            self.speed = float(spec.get("speed", {"walking": 1.4, "driving": 15.0}.get(mode, 1.0)))
            if self.speed <= 0:
                raise ScenError("receiver speed must be positive")
        else:
            raise ScenError("unknown receiver mode %r" % mode)
        self.legs = []
        for a, b in zip(self.points, self.points[1:]):
            d = norm(sub(b, a))
            if d > 0:
                self.legs.append((a, b, d))

    def at(self, t):
        """Position and velocity t seconds after the start."""
        if not self.legs:
            return list(self.points[0]), [0.0, 0.0, 0.0]
        s = self.speed * t
        for a, b, d in self.legs:
            if s <= d:
                u = [(y - x) / d for x, y in zip(a, b)]
                return [x + ui * s for x, ui in zip(a, u)], [ui * self.speed for ui in u]
            s -= d
        return list(self.legs[-1][1]), [0.0, 0.0, 0.0]


class Clock:
    """Receiver clock bias (receiver time minus GPS time, s) and drift (s/s) per epoch:
    integrated drift, white frequency noise on the bias, a random walk of the drift, and
    scheduled steps."""

    def __init__(self, spec, rnd, epochs, dt):
        b, d = float(spec.get("bias", 0.0)), float(spec.get("drift", 0.0))
        qb, qd = float(spec.get("bias_noise", 0.0)), float(spec.get("drift_noise", 0.0))
        steps = {}
        for st in spec.get("steps", []):
            steps.setdefault(int(st["epoch"]), []).append(st)
        self.bias, self.drift = [], []
        for k in range(epochs):
            for st in steps.get(k, []):
                b += float(st.get("bias", 0.0))
                d += float(st.get("drift", 0.0))
            self.bias.append(b)
            self.drift.append(d)
            b += d * dt + (rnd.gauss(0.0, qb * math.sqrt(dt)) if qb else 0.0)
            d += rnd.gauss(0.0, qd * math.sqrt(dt)) if qd else 0.0


# ---- the scenario -----------------------------------------------------------------------------

def fmt(v):
    if isinstance(v, float):
        return repr(v)
    if isinstance(v, (list, tuple)):
        return ",".join(fmt(x) for x in v)
    return str(v)


def line(kind, **kv):
    return kind + "".join(" %s=%s" % (k, fmt(v)) for k, v in kv.items()) + "\n"


def load(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        raise ScenError("%s: %s" % (path, e))


def cn0_of(spec, prn, el):
    given = spec.get("cn0", {})
    if str(prn) in given:
        return float(given[str(prn)])
    z, h = float(spec.get("cn0_zenith", 48.0)), float(spec.get("cn0_horizon", 32.0))
    return h + (z - h) * math.sin(math.radians(max(el, 0.0)))


def write(scen, outdir):
    seed = int(scen.get("seed", 1))
    rnd = random.Random(seed)
    period_ms = int(scen.get("period_ms", 1000))
    epochs = int(scen.get("epochs", 60))
    if period_ms <= 0 or epochs <= 0:
        raise ScenError("period_ms and epochs must be positive")
    tow0 = float(scen.get("start_tow", 345600.0))
    week = int(scen.get("week", 1600))
    lms0 = int(scen.get("lms0", 1000000))
    dt = period_ms / 1000.0
    sats = scen.get("satellites", {})
    if "ephemerides" in sats:
        ephs = []
        for e in sats["ephemerides"]:
            missing = [k for k in EPH_KEYS if k not in e]
            if missing:
                raise ScenError("ephemeris of PRN %s lacks %s" % (e.get("prn"), ", ".join(missing)))
            ephs.append({k: (int(e[k]) if k in ("prn", "week") else float(e[k])) for k in EPH_KEYS})
    else:
        ephs = generate_ephemerides(random.Random(seed * 7919 + 1), tow0, week, int(sats.get("generate", 24)))
    if any(not 1 <= e["prn"] <= 32 for e in ephs) or len({e["prn"] for e in ephs}) != len(ephs):
        raise ScenError("PRNs must be distinct GPS ids 1-32")
    mask = float(sats.get("elevation_mask", 5.0))
    track = float(sats.get("track_threshold", 20.0))
    motion = Motion(scen.get("receiver", {"mode": "static", "position": [48.0, 11.0, 500.0]}))
    clock = Clock(scen.get("clock", {}), rnd, epochs, dt)
    noise = scen.get("noise", {})
    code_m, dop_mps, cn0_db = (float(noise.get("code_m", 3.0)), float(noise.get("doppler_mps", 0.05)),
                               float(noise.get("cn0_db", 0.5)))
    outl = {}
    for o in scen.get("outliers", []):
        outl[(int(o["epoch"]), int(o["sv"]))] = o
    aid = scen.get("aid", {})
    aid_epoch = int(aid.get("epoch", 0))
    if not 0 <= aid_epoch < epochs:
        raise ScenError("the aid epoch lies outside the scenario")

    os.makedirs(outdir, exist_ok=True)
    truth = [line("scenario", seed=seed, epochs=epochs, period_ms=period_ms, week=week, start_tow=tow0, lms0=lms0,
                  satellites=len(ephs), elevation_mask=mask)]
    meas = [truth[0]]
    aidl = [truth[0]]
    with open(os.path.join(outdir, "eph.txt"), "w") as f:
        f.write(truth[0])
        for e in ephs:
            f.write(line("eph", **{k: e[k] for k in EPH_KEYS}))

    for k in range(epochs):
        lms = lms0 + k * period_ms
        t_r = tow0 + k * dt                      # receiver time at this chip millisecond
        b, d = clock.bias[k], clock.drift[k]
        t_gps = t_r - b
        rx, vel = motion.at(k * dt)
        lat, lon, h = ecef_to_geodetic(*rx)
        truth.append(line("epoch", k=k, lms=lms, rx_time=t_r, gps_time=t_gps, x=rx[0], y=rx[1], z=rx[2],
                          vx=vel[0], vy=vel[1], vz=vel[2], lat=lat, lon=lon, h=h, clk_bias=b, clk_drift=d))
        meas.append(line("epoch", k=k, lms=lms))
        chan = 0
        for e in ephs:
            rho, P, ttx, spos, sclk = pseudorange(e, rx, t_gps, b)
            az, el = az_el(rx, spos)
            if el < mask:
                continue
            # rates by central differences over +-0.5 s of GPS time, the receiver moving on
            hs = 0.5
            rx1, _ = motion.at(k * dt - hs)
            rx2, _ = motion.at(k * dt + hs)
            r1 = pseudorange(e, rx1, t_gps - hs, b - d * hs)
            r2 = pseudorange(e, rx2, t_gps + hs, b + d * hs)
            rho_rate = (r2[0] - r1[0]) / (2 * hs)
            p_rate = (r2[1] - r1[1]) / (2 * hs)
            tau = t_r - P / C
            dop = -p_rate / C
            cn0 = cn0_of(sats, e["prn"], el)
            svel, sdrift = sat_vel(e, ttx)
            o = outl.get((k, e["prn"]), {})
            truth.append(line("sv", k=k, sv=e["prn"], range_m=rho, pseudorange_m=P, range_rate_mps=rho_rate,
                              pseudorange_rate_mps=p_rate, code_time=tau, doppler=dop, az=az, el=el, cn0=cn0,
                              tx_time=ttx, sat_x=spos[0], sat_y=spos[1], sat_z=spos[2], sat_clk=sclk,
                              sat_drift=sdrift, outlier_code_m=float(o.get("code_m", 0.0)),
                              outlier_doppler_mps=float(o.get("doppler_mps", 0.0))))
            if cn0 < track:
                continue
            scale = 10 ** ((REF_CN0 - cn0) / 20.0)
            sc, sd = code_m * scale, dop_mps * scale
            n_code = rnd.gauss(0.0, sc) + float(o.get("code_m", 0.0))
            n_dop = rnd.gauss(0.0, sd) + float(o.get("doppler_mps", 0.0))
            cn0_meas = cn0 + rnd.gauss(0.0, cn0_db)
            tau_m = tau - n_code / C
            whole = math.floor(tau_m * 1000.0) / 1000.0
            meas.append(line("meas", k=k, lms=lms, sv=e["prn"], chan=chan, flags="SS,TMT,PK,DOP,EP", cls=0, quality=1,
                             code_time=tau_m, time_sec=whole, code_offset_sec=tau_m - whole,
                             code_unc_sec=max(sc, 1e-3) / C, doppler=-(p_rate + n_dop) / C,
                             doppler_unc=max(sd, 1e-3) / C, cn0=cn0_meas, ss_dbm=cn0_meas + SS_OFFSET,
                             epoch_cnt=int(math.floor(tau_m * 1000.0)) & 0xFFFFFFFF))
            chan += 1
        if k == aid_epoch:
            aidl += aid_set(aid, ephs, rx, vel, t_gps, t_r, lms, b, mask)
    with open(os.path.join(outdir, "truth.txt"), "w") as f:
        f.writelines(truth)
    with open(os.path.join(outdir, "meas.txt"), "w") as f:
        f.writelines(meas)
    with open(os.path.join(outdir, "aid.txt"), "w") as f:
        f.writelines(aidl)
    with open(os.path.join(outdir, "scenario.json"), "w") as f:
        json.dump(scen, f, indent=1, sort_keys=True)
        f.write("\n")


def aid_set(aid, ephs, rx, vel, t_gps, t_r, lms, bias, mask):
    """The aid set at chip time lms: predictions from the aiding position and GPS time (their
    errors given), with uncertainties from the given position, time and velocity ones."""
    perr = [float(x) for x in aid.get("position_error_m", [0.0, 0.0, 0.0])]
    terr = float(aid.get("time_error_sec", 0.0))
    punc = float(aid.get("position_unc_m", 30.0))
    tunc = float(aid.get("time_unc_sec", 2e-6))
    vunc = float(aid.get("velocity_unc_mps", 1.0))
    apos = [a + b for a, b in zip(rx, perr)]
    agps = t_gps + terr
    out = [line("aidset", lms=lms, gps_time=agps, gps_time_unc=tunc, glns_time=0.0, glns_time_unc=86400.0,
                aid_x=apos[0], aid_y=apos[1], aid_z=apos[2])]
    for e in ephs:
        rho, P, ttx, spos, sclk = pseudorange(e, apos, agps, 0.0)
        az, el = az_el(apos, spos)
        if el < mask:
            continue
        hs = 0.5
        dops = []
        for s in (-2 * hs, 0.0, 2 * hs):
            r1 = pseudorange(e, apos, agps + s - hs, 0.0)
            r2 = pseudorange(e, apos, agps + s + hs, 0.0)
            dops.append(-(r2[1] - r1[1]) / (2 * hs) / C)
        # the satellite time received at chip time lms, as seen from the aiding position and time
        tau = agps - P / C
        svel, sdrift = sat_vel(e, ttx)
        out.append(line("aid", sv=e["prn"], flags="C,D,R", age_ms=0, range_sec=tau - lms / 1000.0, code_time=tau,
                        range_unc_sec=math.sqrt(tunc ** 2 + (punc / C) ** 2), doppler=dops[1],
                        doppler_unc=vunc / C, doppler_rate=(dops[2] - dops[0]) / (4 * hs), el=el, az=az,
                        sat_x=spos[0], sat_y=spos[1], sat_z=spos[2], sat_vx=svel[0], sat_vy=svel[1], sat_vz=svel[2],
                        sat_clk=sclk, sat_drift=sdrift, tx_time=ttx))
    return out


def main(argv=None):
    ap = argparse.ArgumentParser(prog="gps_meas_scen", description=__doc__.splitlines()[0])
    ap.add_argument("scenario", help="scenario description (JSON)")
    ap.add_argument("-o", "--outdir", required=True)
    ap.add_argument("--seed", type=int, help="overrides the scenario's seed")
    args = ap.parse_args(argv)
    try:
        scen = load(args.scenario)
        if not isinstance(scen, dict):
            raise ScenError("the scenario must be a JSON object")
        if args.seed is not None:
            scen["seed"] = args.seed
        write(scen, args.outdir)
    except (ScenError, KeyError, TypeError, ValueError) as e:
        print("gps_meas_scen: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
