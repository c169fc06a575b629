#pragma once

// 4*pi/3 as a double; every sum of sphere volumes adds ((r * k) * r) * r per
// sphere, in index order, so that all modules agree to the bit.
inline constexpr double four_thirds_pi = 4.1887902047863905;

inline double sphere_volume(double radius) { return ((radius * four_thirds_pi) * radius) * radius; }
