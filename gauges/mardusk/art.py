"""Bitmaps of the control quadrant. The face is drawn in face.py, the lever sprites
in levers.py and the icon pictures in switches.py; every picture stands on a pure
black surround."""

import face
import levers
import switches
from artwork.bitmap import main

main({
    0x1000: face.draw,
    0x2000: levers.left_power_knob,
    0x3000: levers.right_power_knob,
    0x4000: levers.flap_plate,
    0x5000: levers.spoiler_handle,
    0x6000: switches.brake_released,
    0x6003: switches.brake_set,
    0x7000: switches.gear_knob_down,
    0x7003: switches.gear_knob_up,
    0x7100: switches.gear_light_down,
    0x7103: switches.gear_light_up,
    0x7106: switches.gear_light_transit,
})
