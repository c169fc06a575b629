"""The package's main job: an ensemble estimate of partial pair-correlation functions.

Random sequential addition of a three-class polydisperse hard-sphere population in
a periodic box, repeated over independent realisations; prints the progress and the
aggregate diagnostics and saves a plot of the mean g_ij(r) with its standard
deviation.
"""

import pathlib
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

from Korvane._unit_registry import get_ureg  # noqa: E402
from Korvane.monte_carlo import (  # noqa: E402
    DiscreteRadiusSampler,
    PackingDomain,
    PackingEstimator,
    RSAOptions,
)

ureg = get_ureg()
nm = ureg.nanometer

RADII = [1.0, 1.5, 2.0]  # nm; one radius class each
WEIGHTS = [3.0, 2.0, 2.0]  # relative weights of the drawn radii
BOX = 40.0  # nm, periodic
SAMPLES = 24
RADIAL_BINS = 100
OUTPUT = pathlib.Path(__file__).resolve().parent.parent / "build" / "demo_g_ij.png"


def main():
    domain = PackingDomain(BOX * nm, BOX * nm, BOX * nm, periodic=True)
    sampler = DiscreteRadiusSampler([r * nm for r in RADII], WEIGHTS)
    options = RSAOptions(random_seed=2026, maximum_consecutive_rejections=4000)
    estimator = PackingEstimator(domain, sampler, options, RADIAL_BINS)

    print(f"RSA of radii {RADII} nm (weights {WEIGHTS}) in a periodic {BOX:g} nm box, {SAMPLES} realisations\n")
    started = time.perf_counter()
    estimate = estimator.estimate(SAMPLES, maximum_pairs=0, progress=True, progress_interval=4)
    elapsed = time.perf_counter() - started
    print()
    estimator.print_statistics()

    r = estimate.centers.to("nanometer").magnitude
    mean_g, std_g = estimate.mean_g, estimate.std_g
    species = estimate.number_of_species
    pairs = [(i, j) for i in range(species) for j in range(i, species)]
    figure, axes = plt.subplots(2, 3, figsize=(13, 7), sharex=True, sharey=True, constrained_layout=True)
    for ax, (i, j) in zip(axes.flat, pairs):
        ax.fill_between(r, mean_g[i, j] - std_g[i, j], mean_g[i, j] + std_g[i, j], color="tab:blue", alpha=0.3,
                        linewidth=0, label="± std")
        ax.plot(r, mean_g[i, j], color="tab:blue", linewidth=1.2, label="mean")
        ax.axhline(1.0, color="grey", linewidth=0.8, linestyle="--")
        ax.axvline(RADII[i] + RADII[j], color="tab:red", linewidth=0.8, linestyle=":", label="contact")
        ax.set_title(f"g$_{{{i}{j}}}$(r):  {RADII[i]:g} nm with {RADII[j]:g} nm")
        ax.set_xlim(0.0, 12.0)
        ax.grid(alpha=0.3)
    for ax in axes[-1]:
        ax.set_xlabel("centre distance r [nm]")
    for ax in axes[:, 0]:
        ax.set_ylabel("g$_{ij}$(r)")
    axes.flat[0].legend(loc="upper right")
    figure.suptitle(
        f"RSA partial pair correlations, mean ± standard deviation over {SAMPLES} realisations "
        f"(mean packing fraction {estimator.statistics.mean_packing_fraction:.3f})"
    )
    OUTPUT.parent.mkdir(parents=True, exist_ok=True)
    figure.savefig(OUTPUT, dpi=110)

    for i, j in pairs:
        # Contact peak: the largest mean g within half a nanometre beyond contact.
        near = (r >= RADII[i] + RADII[j]) & (r < RADII[i] + RADII[j] + 0.5)
        print(f"g_{i}{j}: contact peak {mean_g[i, j][near].max():5.2f}, mean beyond 10 nm {mean_g[i, j][r > 10].mean():.3f}")
    print(f"estimate took {elapsed:.1f} s")
    print(f"plot saved to {OUTPUT}")


if __name__ == "__main__":
    main()
