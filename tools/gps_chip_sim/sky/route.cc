#include "route.h"

#include <cmath>
#include <cstdio>

#include "sky.h"

namespace gpssky {

namespace {

constexpr double kA = 6378137.0;
constexpr double kE2 = (1.0 / 298.257223563) * (2.0 - 1.0 / 298.257223563);
constexpr double kTwoPi = 2.0 * 3.14159265358979323846;
constexpr double kMaxTurn = 170.0 * 3.14159265358979323846 / 180.0;  // sharper: turn at rest

double meridian_radius(double lat) {
    double s = std::sin(lat);
    return kA * (1 - kE2) / std::pow(1 - kE2 * s * s, 1.5);
}

double normal_radius(double lat) {
    double s = std::sin(lat);
    return kA / std::sqrt(1 - kE2 * s * s);
}

double wrap2pi(double a) {
    a = std::fmod(a, kTwoPi);
    return a < 0 ? a + kTwoPi : a;
}

std::string say(const char* fmt, int a, double b) {
    char buf[200];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

}  // namespace

bool Route::build(const std::vector<RoutePoint>& pts, double lat_acc, double lon_acc, std::string* err) {
    elem_.clear();
    phase_.clear();
    hnode_.clear();
    size_t np = pts.size();
    if (np < 2) return *err = "a route needs two points or more", false;
    if (!(lat_acc > 0 && lat_acc <= 20 && lon_acc > 0 && lon_acc <= 20))
        return *err = "route accelerations must be in (0, 20] m/s^2", false;
    if (std::fabs(pts[0].lla[0]) > 89.0 * kTwoPi / 360.0)
        return *err = "a route must start within 89 degrees of the equator", false;
    lat0_ = pts[0].lla[0];
    lon0_ = pts[0].lla[1];
    // Lengths on the plane are true at the first point's height.
    m0_ = meridian_radius(lat0_) + pts[0].lla[2];
    n0_ = (normal_radius(lat0_) + pts[0].lla[2]) * std::cos(lat0_);
    std::vector<double> pe(np), pn(np);
    for (size_t i = 0; i < np; i++) {
        pe[i] = std::remainder(pts[i].lla[1] - lon0_, kTwoPi) * n0_;
        pn[i] = (pts[i].lla[0] - lat0_) * m0_;
        if (i + 1 < np && !(pts[i].speed >= 0.1 && pts[i].speed <= 300))
            return *err = say("route point %d: speed must be 0.1..300 m/s (%.3f)", static_cast<int>(i),
                              pts[i].speed),
                   false;
        if (!(pts[i].stop_s >= 0 && pts[i].stop_s <= 86400))
            return *err = say("route point %d: stop must be 0..86400 s (%.3f)", static_cast<int>(i),
                              pts[i].stop_s),
                   false;
    }
    size_t nl = np - 1;
    std::vector<double> ue(nl), un(nl), len(nl);
    for (size_t k = 0; k < nl; k++) {
        double de = pe[k + 1] - pe[k], dn = pn[k + 1] - pn[k];
        len[k] = std::hypot(de, dn);
        if (len[k] < 1.0)
            return *err = say("route leg %d is shorter than 1 m (%.3f)", static_cast<int>(k), len[k]), false;
        if (std::hypot(pe[k + 1], pn[k + 1]) > 100e3)
            return *err = say("route point %d is more than 100 km from the first (%.0f m)",
                              static_cast<int>(k + 1), std::hypot(pe[k + 1], pn[k + 1])),
                   false;
        ue[k] = de / len[k];
        un[k] = dn / len[k];
    }
    first_heading_ = wrap2pi(std::atan2(ue[0], un[0]));
    // Corners: a stop, or an arc of tangent length d at speed vc.
    std::vector<bool> stop(np, false);
    std::vector<double> d(np, 0.0), vc(np, 0.0), theta(np, 0.0), sense(np, 0.0), radius(np, 0.0);
    stop[0] = stop[np - 1] = true;
    for (size_t j = 1; j + 1 < np; j++) {
        double cross = ue[j - 1] * un[j] - un[j - 1] * ue[j], dot = ue[j - 1] * ue[j] + un[j - 1] * un[j];
        theta[j] = std::atan2(std::fabs(cross), dot);
        if (pts[j].stop_s > 0 || theta[j] > kMaxTurn) {
            stop[j] = true;
            continue;
        }
        vc[j] = std::fmin(pts[j - 1].speed, pts[j].speed);
        sense[j] = cross < 0 ? 1.0 : -1.0;  // clockwise seen from above: a right turn
        if (theta[j] < 1e-9) continue;
        double tn = std::tan(theta[j] / 2);
        double r = vc[j] * vc[j] / lat_acc;
        double avail = 0.5 * std::fmin(len[j - 1], len[j]);
        if (r * tn > avail) {
            // No room for the arc at this speed: a tighter one, taken slower.
            r = avail / tn;
            vc[j] = std::sqrt(lat_acc * r);
        }
        radius[j] = r;
        d[j] = r * tn;
    }
    // The path: a line for each leg, an arc at each rounded corner.
    double s = 0;
    std::vector<double> point_s(np, 0.0);
    std::vector<size_t> line_of_leg(nl);
    for (size_t k = 0; k < nl; k++) {
        Elem l{};
        l.arc = false;
        l.s0 = s;
        l.p0[0] = pe[k] + d[k] * ue[k];
        l.p0[1] = pn[k] + d[k] * un[k];
        l.dir[0] = ue[k];
        l.dir[1] = un[k];
        l.len = len[k] - d[k] - d[k + 1];
        if (l.len < 0) l.len = 0;
        line_of_leg[k] = elem_.size();
        elem_.push_back(l);
        s += l.len;
        size_t j = k + 1;
        if (j + 1 < np && !stop[j] && radius[j] > 0) {
            Elem a{};
            a.arc = true;
            a.s0 = s;
            a.r = radius[j];
            a.sense = sense[j];
            a.len = radius[j] * theta[j];
            double t1e = pe[j] - d[j] * ue[k], t1n = pn[j] - d[j] * un[k];
            // Centre on the side the path turns to.
            double nx = a.sense > 0 ? un[k] : -un[k], ny = a.sense > 0 ? -ue[k] : ue[k];
            a.c[0] = t1e + a.r * nx;
            a.c[1] = t1n + a.r * ny;
            a.a0 = std::atan2(t1n - a.c[1], t1e - a.c[0]);
            elem_.push_back(a);
            point_s[j] = s + a.len / 2;
            s += a.len;
        } else {
            point_s[j] = s;
        }
    }
    for (size_t i = 0; i < np; i++) hnode_.push_back({point_s[i], pts[i].lla[2]});
    // The drive in time: rest, then per leg a ramp to its speed, the cruise and a ramp to
    // the next corner's speed (or to rest at a stop), then the corner's arc.
    double t = 0;
    if (pts[0].stop_s > 0) {
        phase_.push_back({0, pts[0].stop_s, 0, 0, 0});
        t = pts[0].stop_s;
    }
    for (size_t k = 0; k < nl; k++) {
        const Elem& l = elem_[line_of_leg[k]];
        double vin = stop[k] ? 0 : vc[k], vout = stop[k + 1] ? 0 : vc[k + 1], vmax = pts[k].speed;
        double a = lon_acc, L = l.len;
        if (std::fabs(vout * vout - vin * vin) > 2 * a * L + 1e-6)
            return *err =
                       say("route leg %d is too short for its speed change (%.1f m)", static_cast<int>(k), L),
                   false;
        double d1 = (vmax * vmax - vin * vin) / (2 * a), d3 = (vmax * vmax - vout * vout) / (2 * a);
        if (d1 + d3 > L) {
            vmax = std::sqrt(std::fmax(0.0, (2 * a * L + vin * vin + vout * vout) / 2));
            vmax = std::fmax(vmax, std::fmax(vin, vout));
            d1 = std::fmax(0.0, (vmax * vmax - vin * vin) / (2 * a));
            d3 = std::fmax(0.0, L - d1);
        }
        double sp = l.s0;
        if (vmax > vin && d1 > 0) {
            double dur = (vmax - vin) / a;
            phase_.push_back({t, dur, sp, vin, a});
            t += dur;
            sp += d1;
        }
        double cruise = L - d1 - d3;
        if (cruise > 1e-9) {
            double dur = cruise / vmax;
            phase_.push_back({t, dur, sp, vmax, 0});
            t += dur;
            sp += cruise;
        }
        if (vmax > vout && d3 > 0) {
            double dur = (vmax - vout) / a;
            phase_.push_back({t, dur, sp, vmax, -a});
            t += dur;
        }
        size_t j = k + 1;
        if (j + 1 < np) {
            if (stop[j]) {
                if (pts[j].stop_s > 0) {
                    phase_.push_back({t, pts[j].stop_s, l.s0 + l.len, 0, 0});
                    t += pts[j].stop_s;
                }
            } else if (radius[j] > 0) {
                const Elem& arc = elem_[line_of_leg[k] + 1];
                double dur = arc.len / vc[j];
                phase_.push_back({t, dur, arc.s0, vc[j], 0});
                t += dur;
            }
        }
    }
    return true;
}

void Route::geometry(double s, double* e, double* n, double* heading, double* curvature) const {
    // The last piece that starts at or before s; empty lines (arcs that meet) never hold it.
    size_t i = 0;
    for (size_t j = 1; j < elem_.size(); j++)
        if (s >= elem_[j].s0 && elem_[j].len > 0) i = j;
    const Elem& el = elem_[i];
    double u = s - el.s0;
    if (u < 0) u = 0;
    if (u > el.len) u = el.len;
    if (!el.arc) {
        *e = el.p0[0] + u * el.dir[0];
        *n = el.p0[1] + u * el.dir[1];
        *heading = std::atan2(el.dir[0], el.dir[1]);
        *curvature = 0;
        return;
    }
    double ang = el.a0 - el.sense * u / el.r;
    *e = el.c[0] + el.r * std::cos(ang);
    *n = el.c[1] + el.r * std::sin(ang);
    // The direction of motion: the radius turned a quarter against the sense of the turn.
    double de = el.sense * std::sin(ang), dn = -el.sense * std::cos(ang);
    *heading = std::atan2(de, dn);
    *curvature = el.sense / el.r;
}

double Route::height(double s, double* slope) const {
    *slope = 0;
    if (s <= hnode_.front().s) return hnode_.front().h;
    for (size_t i = 0; i + 1 < hnode_.size(); i++) {
        const HeightNode& a = hnode_[i];
        const HeightNode& b = hnode_[i + 1];
        if (s <= b.s) {
            if (b.s - a.s <= 0) return b.h;
            *slope = (b.h - a.h) / (b.s - a.s);
            return a.h + *slope * (s - a.s);
        }
    }
    return hnode_.back().h;
}

void Route::at(double t, Motion* m) const {
    double s = 0, v = 0, acc = 0;
    bool moving = false;
    if (t >= end_time()) {
        s = elem_.back().s0 + elem_.back().len;
    } else if (t > 0) {
        for (const Phase& p : phase_) {
            if (t < p.t0 || t >= p.t0 + p.dur) continue;
            double tau = t - p.t0;
            s = p.s0 + p.v0 * tau + 0.5 * p.acc * tau * tau;
            v = p.v0 + p.acc * tau;
            acc = p.acc;
            moving = p.v0 > 0 || p.acc > 0;
            break;
        }
    }
    double e, n, hd, kappa, slope;
    geometry(s, &e, &n, &hd, &kappa);
    if (!moving) {
        // At rest the heading is the one the vehicle came in with.
        double be, bn, bk;
        if (s > 1e-6)
            geometry(s - 1e-6, &be, &bn, &hd, &bk);
        else
            hd = first_heading_;
        kappa = 0;
    }
    double h = height(s, &slope);
    double lla[3] = {lat0_ + n / m0_, lon0_ + e / n0_, h};
    m->lla[0] = lla[0];
    m->lla[1] = std::remainder(lla[1], kTwoPi);
    m->lla[2] = h;
    lla_to_ecef(m->lla, m->pos);
    // The plane's velocity through the map to the ellipsoid: d/dlat = (M + h) north,
    // d/dlon = (N + h) cos(lat) east.
    double ve = v * std::sin(hd), vn = v * std::cos(hd), vu = v * slope;
    double sl = std::sin(lla[0]), cl = std::cos(lla[0]), so = std::sin(lla[1]), co = std::cos(lla[1]);
    double te = ve / n0_ * (normal_radius(lla[0]) + h) * cl;
    double tn = vn / m0_ * (meridian_radius(lla[0]) + h);
    double east[3] = {-so, co, 0}, north[3] = {-sl * co, -sl * so, cl}, up[3] = {cl * co, cl * so, sl};
    for (int i = 0; i < 3; i++) m->vel[i] = te * east[i] + tn * north[i] + vu * up[i];
    m->speed = moving ? std::hypot(te, tn) : 0;
    m->heading = wrap2pi(moving && m->speed > 1e-3 ? std::atan2(te, tn) : hd);
    m->accel = acc;
    m->yaw_rate = v * kappa;
    m->vup = vu;
    m->stopped = !moving;
}

}  // namespace gpssky
