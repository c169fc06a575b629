/*
 * Turns a cube's side, radius classes, number fractions and a target volume fraction into whole
 * particle counts and the densities and volume fractions those counts realise. The constructor
 * checks the inputs and scales the number fractions to sum to one, which the later arithmetic
 * relies on. From there the getters build on each other: class volumes give a mean particle
 * volume, the target volume over that mean gives the total count, and the total is split over the
 * classes by largest remainder. Drawing random radii is a separate path that uses only the radii
 * and the number fractions.
 */
#include "domain/py_domain.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "geometry/sphere_volume.hpp"
#include "runtime/allocation_size.hpp"
#include "runtime/interrupt_check.hpp"

// The parameters shadow the fields, and both vectors have already been moved from, so the body
// must read through this->. A plain radii here would name the emptied parameter.
PYDomain::PYDomain(double size, std::vector<double> radii, double volume_fraction,
                   std::vector<double> number_fractions, RoundingMode rounding_mode)
    : size(size),
      radii(std::move(radii)),
      volume_fraction(volume_fraction),
      number_fractions(std::move(number_fractions)),
      rounding_mode(rounding_mode) {
    // Written as a negated range test so that NaN, which fails every comparison, is refused along
    // with infinity, zero and negative sizes.
    if (!(std::fabs(this->size) <= std::numeric_limits<double>::max() && this->size > 0.0)) {
        throw std::invalid_argument("size must be positive.");
    }
    if (!(std::isfinite(this->volume_fraction) && this->volume_fraction > 0.0 && this->volume_fraction <= 1.0)) {
        throw std::invalid_argument("volume_fraction must be in (0, 1].");
    }
    if (this->radii.empty()) {
        throw std::invalid_argument("radii must not be empty.");
    }
    for (const double radius : this->radii) {
        if (!std::isfinite(radius) || !(radius > 0.0)) {
            throw std::invalid_argument("radii must be strictly positive and finite.");
        }
    }
    // radii is known to be non-empty by now, so fractions that pass have at least one entry. The
    // modulo by the class count in the per-radius split depends on that.
    validate_and_normalize_number_fractions(this->number_fractions, this->radii.size());
}

// Rescales in place: {1, 3} sums to 4 and becomes {0.25, 0.75}. Every check precedes the first
// division, so a refused vector keeps its values.
void PYDomain::validate_and_normalize_number_fractions(std::vector<double>& number_fractions,
                                                       std::uint64_t number_of_classes) {
    if (number_fractions.size() != number_of_classes) {
        throw std::invalid_argument("number_fractions must have the same length as radii.");
    }
    double sum = 0.0;
    for (const double fraction : number_fractions) {
        if (!std::isfinite(fraction)) {
            throw std::invalid_argument("number_fractions must be finite.");
        }
        if (fraction < 0.0) {
            throw std::invalid_argument("number_fractions must be non negative.");
        }
        sum += fraction;
    }
    // Single zeros are allowed and give a class without particles, but if all are zero the
    // division below would produce NaN.
    if (!(sum > 0.0)) {
        throw std::invalid_argument("number_fractions must sum to a positive value.");
    }
    // Finite fractions can still overflow their sum; dividing by infinity would zero every fraction.
    if (!std::isfinite(sum)) {
        throw std::invalid_argument("number_fractions must have a finite sum.");
    }
    for (double& fraction : number_fractions) {
        fraction /= sum;
    }
}

double PYDomain::get_volume() const { return (size * size) * size; }

std::vector<double> PYDomain::get_particle_volumes() const {
    return polled_generate(radii.size(), [&](std::size_t i) { return sphere_volume(radii[i]); });
}

// The volume asked for, not the one filled: whole particles generally miss it by a little.
double PYDomain::get_total_particle_volume() const { return get_volume() * volume_fraction; }

// The expected volume of one particle drawn by number, which holds only while the fractions sum to
// one. Class volumes 1 and 8 with fractions 0.75 and 0.25 give 2.75.
double PYDomain::get_mean_particle_volume_number_weighted() const {
    const std::vector<double> volumes = get_particle_volumes();
    double mean = 0.0;
    InterruptPoller poller;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        poller.tick();
        mean += volumes[i] * number_fractions[i];
    }
    return mean;
}

// The two modes differ from a fractional part of one half upwards: 2.5 becomes 2 with floor and 3
// with llround, which takes halves away from zero. The result must fit a signed 64-bit integer, so
// the total is range-checked before it comes here.
std::int64_t PYDomain::apply_rounding_scalar(double x) const {
    if (rounding_mode == RoundingMode::floor) {
        return static_cast<std::int64_t>(std::floor(x));
    }
    return std::llround(x);
}

std::vector<std::int64_t> PYDomain::apply_rounding_vector(const std::vector<double>& x) const {
    return polled_generate(x.size(), [&](std::size_t i) {
        const std::int64_t value = apply_rounding_scalar(x[i]);
        return value < 0 ? std::int64_t{0} : value;
    });
}

// A target volume of 300 and a mean particle volume of 2.75 give 109.09 expected particles, hence
// 109 in either mode.
std::int64_t PYDomain::get_number_of_particles_total() const {
    const double total_volume = get_total_particle_volume();
    const double mean_volume = get_mean_particle_volume_number_weighted();
    // Positive radii do not rule this out, because the volume of a very small sphere can underflow
    // to zero. The negated test catches NaN too.
    if (!(mean_volume > 0.0)) {
        throw std::invalid_argument("mean particle volume must be positive.");
    }
    const double expected = total_volume / mean_volume;
    // 2^63 is the first double that no signed 64-bit count holds; NaN fails here too.
    if (!(expected < 0x1p63)) {
        throw std::invalid_argument("total particle count must be finite and less than 2^63.");
    }
    const std::int64_t total = apply_rounding_scalar(expected);
    return total < 0 ? 0 : total;
}

// Rounds each class's share on its own, then corrects the counts by the rounding remainders until
// they meet the total. With fractions 0.5, 0.3, 0.2 and a total of 7 the shares are 3.5, 2.1 and
// 1.4; floor gives 3, 2, 1, one short, and the first class has the largest remainder, so the
// result is 4, 2, 1.
std::vector<std::int64_t> PYDomain::get_number_of_particles_per_radius() const {
    const std::int64_t total = get_number_of_particles_total();
    const std::size_t n = number_fractions.size();
    // The loops below check for interrupts; that changes none of their answers.
    InterruptPoller poller;
    const std::vector<double> expected =
        polled_generate(n, [&](std::size_t i) { return number_fractions[i] * static_cast<double>(total); });
    std::vector<std::int64_t> counts = apply_rounding_vector(expected);

    // Near 2^63 the rounded counts can add up past the largest signed count, so
    // they are summed unsigned; the modular difference from the total is exact.
    std::uint64_t assigned = 0;
    for (const std::int64_t count : counts) {
        poller.tick();
        assigned += static_cast<std::uint64_t>(count);
    }
    const auto difference = static_cast<std::int64_t>(static_cast<std::uint64_t>(total) - assigned);
    if (difference == 0) {
        return counts;
    }

    // Positive where a share was rounded down and negative where it was rounded up, so the sort
    // order tells which classes are owed a particle and which hold one too many.
    const std::vector<double> remainders =
        polled_generate(n, [&](std::size_t i) { return expected[i] - static_cast<double>(counts[i]); });
    std::vector<std::size_t> order = polled_generate(n, [](std::size_t i) { return i; });

    // std::sort is not stable: the order of tied remainders is libstdc++'s and is part of the result.
    if (difference > 0) {
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            poller.tick();
            return remainders[a] > remainders[b];
        });
        // The modulo starts again at the first class when more particles are missing than there
        // are classes. That can happen for huge totals, where neighbouring doubles lie far apart,
        // up to 1024 just below 2^63.
        for (std::int64_t k = 0; k < difference; ++k) {
            poller.tick();
            ++counts[order[static_cast<std::size_t>(k) % n]];
        }
    } else {
        // Ascending order puts the classes that gained most from rounding up first. Shares 0.5,
        // 0.5 and 1 of a total of 2 round to 1, 1, 1, so one of the first two gives its particle
        // back.
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            poller.tick();
            return remainders[a] < remainders[b];
        });
        std::int64_t removed = 0;
        for (const std::size_t index : order) {
            poller.tick();
            if (removed == -difference) {
                break;
            }
            // A class already at zero is passed over, so that no count turns negative.
            if (counts[index] > 0) {
                --counts[index];
                ++removed;
            }
        }
    }
    return counts;
}

std::vector<double> PYDomain::get_particle_densities_per_radius() const {
    return particle_densities_of(get_number_of_particles_per_radius());
}

double PYDomain::get_particle_density_total() const {
    return static_cast<double>(get_number_of_particles_total()) / get_volume();
}

// The fractions the whole counts really fill, whose sum can differ from volume_fraction. In a
// domain of volume 1000, 82 spheres of volume 1 and 27 of volume 8 fill 0.298 where 0.3 was asked
// for.
std::vector<double> PYDomain::get_volume_fraction_per_radius() const {
    const std::vector<std::int64_t> counts = get_number_of_particles_per_radius();
    return volume_fractions_of(counts, get_particle_volumes());
}

std::vector<double> PYDomain::particle_densities_of(const std::vector<std::int64_t>& counts) const {
    const double volume = get_volume();
    return polled_generate(counts.size(), [&](std::size_t i) { return static_cast<double>(counts[i]) / volume; });
}

// Both vectors are indexed by radius class, so particle_volumes needs an entry for every count.
std::vector<double> PYDomain::volume_fractions_of(const std::vector<std::int64_t>& counts,
                                                  const std::vector<double>& particle_volumes) const {
    const double volume = get_volume();
    return polled_generate(counts.size(), [&](std::size_t i) {
        return (static_cast<double>(counts[i]) * particle_volumes[i]) / volume;
    });
}

// Counts and volumes are moved into the table only after the densities and fractions have been
// derived from them. As the table views the radii and number fractions, it must not outlive this
// domain or a change to those vectors.
BinsTable PYDomain::bins_table(int precision) const {
    std::vector<double> volumes = get_particle_volumes();
    std::vector<std::int64_t> counts = get_number_of_particles_per_radius();
    std::vector<double> densities = particle_densities_of(counts);
    std::vector<double> fractions = volume_fractions_of(counts, volumes);
    return BinsTable(radii, std::move(volumes), number_fractions, std::move(fractions), std::move(counts),
                     std::move(densities), precision);
}

void PYDomain::print_bins(int precision, TableOutput& output) const { bins_table(precision).print(output); }

// Draws classes independently, weighted by number fraction, so the sample follows the integer
// counts only on average. The engine is local and seeded on each call, so repeating a seed on an
// unchanged domain repeats the sequence.
std::vector<double> PYDomain::sample_radii(long number_of_samples, unsigned long seed) const {
    if (number_of_samples < 1) {
        throw std::invalid_argument("number_of_samples must be > 0.");
    }
    // Comes after the sign check, since a negative number would convert to a huge unsigned one.
    const auto count = static_cast<std::uint64_t>(number_of_samples);
    require_vector_length<double>(count, vector_reserve_length_error);
    require_memory(saturating_product(count, sizeof(double)),
                   [&] { return "sampled radii for " + count_of(count, "sample", "samples"); });
    std::mt19937_64 engine(seed);
    // With a single class the distribution holds no table and never draws from the engine.
    std::discrete_distribution<std::size_t> classes(number_fractions.begin(), number_fractions.end());
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(number_of_samples));
    InterruptPoller poller;
    for (long k = 0; k < number_of_samples; ++k) {
        poller.tick();
        samples.push_back(radii[classes(engine)]);
    }
    return samples;
}
