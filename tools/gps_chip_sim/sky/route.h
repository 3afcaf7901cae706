// A drive along route points: straight legs joined by circular arcs taken at a given
// lateral acceleration, speed changes as ramps at a given longitudinal acceleration, and
// stops. Laid out on the plane of the first point (north and east scaled by the
// ellipsoid's radii there, at its height), so routes of some kilometres keep their lengths
// and turns to a few parts in 10^5.
#pragma once

#include <string>
#include <vector>

namespace gpssky {

struct RoutePoint {
    double lla[3];      // lat, lon (rad), h (m)
    double speed = 0;   // cruise speed of the leg that starts here, m/s (ignored at the last point)
    double stop_s = 0;  // first point: rest before setting off; others: a stop of this length here
};

// The receiver's motion at one time.
struct Motion {
    double pos[3], vel[3];  // ECEF, m and m/s
    double lla[3];          // rad, rad, m
    double speed;           // along the path, m/s (the horizontal speed)
    double heading;         // of the path, rad from north, 0..2 pi (held through stops)
    double accel;           // along the path, m/s^2
    double yaw_rate;        // rad/s, positive turning right (clockwise seen from above)
    double vup;             // vertical speed, m/s
    bool stopped;
};

class Route {
  public:
    // Lays the route out; false with a reason when it cannot be driven (a leg too short for
    // its speed changes, a speed out of range, fewer than two points).
    bool build(const std::vector<RoutePoint>& pts, double lat_acc, double lon_acc, std::string* err);
    bool empty() const { return phase_.empty(); }
    void at(double t, Motion* m) const;
    double end_time() const { return phase_.empty() ? 0 : phase_.back().t0 + phase_.back().dur; }

  private:
    struct Elem {  // a piece of the path in the plane
        bool arc;
        double s0, len;
        double p0[2], dir[2];       // line: start and unit direction (east, north)
        double c[2], r, a0, sense;  // arc: centre, radius, start angle, +1 turning right
    };
    struct Phase {  // a piece of the drive in time
        double t0, dur, s0, v0, acc;
    };
    struct HeightNode {
        double s, h;
    };
    void geometry(double s, double* e, double* n, double* heading, double* curvature) const;
    double height(double s, double* slope) const;

    double lat0_ = 0, lon0_ = 0, m0_ = 1, n0_ = 1;
    std::vector<Elem> elem_;
    std::vector<Phase> phase_;
    std::vector<HeightNode> hnode_;
    double first_heading_ = 0;
};

}  // namespace gpssky
