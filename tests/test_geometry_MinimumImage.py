import math

import pytest

from Korvane._native import _testing

BOX = (3.0, 2.0, 1.5, 9.0, True)


def changed(index, value):
    box = list(BOX)
    box[index] = value
    return tuple(box)


@pytest.mark.parametrize(
    "other, matches",
    [
        (BOX, True),
        (changed(3, 1.0), True),  # the volume plays no part in the image
        (changed(0, math.nextafter(3.0, 4.0)), False),
        (changed(1, math.nextafter(2.0, 1.0)), False),
        (changed(2, 3.0), False),
        (changed(4, False), False),
    ],
)
def test_matches_the_box_it_was_taken_of_and_no_other(other, matches):
    assert _testing.minimum_image_matches(_testing.make_raw_domain(*BOX), _testing.make_raw_domain(*other)) is matches


@pytest.mark.parametrize("length, other, matches", [(math.nan, math.nan, True), (0.0, -0.0, False)])
def test_lengths_compare_by_their_bits(length, other, matches):
    # A NaN box keeps its image instead of taking a new one for every distance;
    # a sign change of a zero length is a change of the box.
    a = _testing.make_raw_domain(length, 1.0, 1.0, 1.0, True)
    b = _testing.make_raw_domain(other, 1.0, 1.0, 1.0, True)
    assert _testing.minimum_image_matches(a, b) is matches
