#pragma once

// A point or displacement in the box, metres.
struct Vector3d {
    double x;
    double y;
    double z;
};
