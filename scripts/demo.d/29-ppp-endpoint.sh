# Two user-space PPP endpoints on the two ends of a pty pair made by socat, each with its TUN
# device in its own network namespace: LCP and IPCP come up and ping crosses the link.
set -euo pipefail
ep=$DEMO_TOP/tools/ppp_endpoint/ppp_endpoint.py
w=$PLATFORM_ROOT/ppp_endpoint
mkdir -p "$w"
socat pty,raw,echo=0,link="$w/ptyA" pty,raw,echo=0,link="$w/ptyB" &
s=$!
pids=($s)
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -e "$w/ptyA" ] && [ -e "$w/ptyB" ] && break; sleep 0.05; done
unshare -Urn python3 "$ep" --name A --device "$w/ptyA" --local 172.16.0.1 --peer 172.16.0.2 \
    2> "$w/a.log" &
pids+=($!)
unshare -Urn python3 "$ep" --name B --device "$w/ptyB" 2> "$w/b.log" &
b=$!
pids+=($b)
for _ in $(seq 200); do grep -q 'ipcp up' "$w/b.log" && break; sleep 0.05; done
grep 'up' "$w/b.log"
nsenter --preserve-credentials -U -n -t "$b" ping -c 3 -i 0.2 -W 2 172.16.0.1 | tail -2
kill -TERM "$b"
wait "$b" || true
grep 'link down\|exit' "$w/a.log" "$w/b.log"
