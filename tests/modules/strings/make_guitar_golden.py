#!/usr/bin/python3
"""Writes guitar_string_saved.txt and electric_guitar_string_saved.txt: the 55 and 54 saved lines of
a new guitar string and electric guitar string at their defaults, with an indent of two blanks,
each name in its field (28 characters but where the electric string says otherwise) and each value
as C's %g of the float."""
import os

import numpy as np

DEFAULTS = [
    ("Gamma_offset", 0), ("inharmonicity_offset", 0), ("mode_coupling_offset", 0), ("ham_amplitude_offset", 0),
    ("nut_frequency_offset", 0), ("pm_frequency_offset", 0), ("plectrum_stiffness_offset", 0),
    ("plectrum_soft_hard_offset", 0), ("plectrum_position_offset", 0), ("velocity_mod_offset", 0),
    ("body_attenuation_dB", 0), ("body_Q", 10), ("body_size", 2), ("delta0_s1", 0.05), ("Gamma_s1", 0.004),
    ("Gamma_s1_real", 0.004), ("inharmonicity_s1", 0.01), ("inharmonicity_s1_real", 0.01), ("delta0_s2", 0.05),
    ("Gamma_s2", 0.004), ("Gamma_s2_real", 0.004), ("inharmonicity_s2", 0.01), ("inharmonicity_s2_real", 0.01),
    ("balance_s1_s2", 0), ("switching_time", 0.01), ("muting_time", 0.1), ("Z_mute", 1),
    ("plectrum_protrusion", 0.001), ("plectrum_stiffness", 1), ("plectrum_stiffness_real", 1),
    ("plectrum_speed", 0.4), ("plectrum_damping", 0.1), ("plectrum_type", 0), ("plectrum_position", 0.23),
    ("plectrum_position_real", 0.23), ("plectrum_soft_hard", 5000), ("plectrum_soft_hard_real", 5000),
    ("mode_coupling", 1), ("mode_coupling_real", 1), ("nut_amplitude", 0.9), ("nut_frequency", 1),
    ("nut_frequency_real", 1), ("plectrum_stiffness_mod", 0), ("plectrum_stiffness_mod_real", 0),
    ("plectrum_damping_mod", 0), ("plectrum_damping_mod_real", 0), ("ham_amplitude", 2.5),
    ("ham_amplitude_real", 2.5), ("ham_frequency", 200), ("ham_amplitude_mod", 4.3),
    ("ham_amplitude_mod_real", 4.3), ("pm_amplitude", 0.97), ("pm_frequency", 16), ("pm_frequency_real", 16),
    ("dry_wet_balance", 0.7853982),
]

# The electric string: its own defaults; three names stand in narrower fields.
ELECTRIC = [
    ("Gamma_offset", 0), ("inharmonicity_offset", 0), ("mode_coupling_offset", 0), ("ham_amplitude_offset", 0),
    ("nut_frequency_offset", 0), ("pm_frequency_offset", 0), ("plectrum_stiffness_offset", 0),
    ("plectrum_soft_hard_offset", 0), ("plectrum_position_offset", 0), ("velocity_mod_offset", 0),
    ("delta0_s1", 0.05), ("Gamma_s1", 10000), ("Gamma_s1_real", 10000), ("inharmonicity_s1", 0.02),
    ("inharmonicity_s1_real", 0.02), ("delta0_s2", 0.05), ("Gamma_s2", 10000), ("Gamma_s2_real", 10000),
    ("inharmonicity_s2", 0.02), ("inharmonicity_s2_real", 0.02), ("balance_s1_s2", 0), ("switching_time", 0.01),
    ("muting_time", 0.1), ("Z_mute", 1), ("plectrum_protrusion", 0.0005), ("plectrum_stiffness", 1),
    ("plectrum_stiffness_real", 1), ("plectrum_speed", 0.08), ("plectrum_damping", 0.1), ("plectrum_type", 0),
    ("plectrum_position", 0.21), ("plectrum_position_real", 0.21), ("plectrum_soft_hard", 5000),
    ("plectrum_soft_hard_real", 5000), ("mode_coupling", 1), ("mode_coupling_real", 1), ("nut_amplitude", 0.9),
    ("nut_frequency", 1), ("nut_frequency_real", 1), ("plectrum_stiffness_mod", 0),
    ("plectrum_stiffness_mod_real", 0), ("plectrum_damping_mod", 0), ("plectrum_damping_mod_real", 0),
    ("plectrum_speed_mod", 0), ("plectrum_speed_mod_real", 0), ("ham_amplitude", 2.5), ("ham_amplitude_real", 2.5),
    ("ham_frequency", 200), ("ham_amplitude_mod", 4.3), ("ham_amplitude_mod_real", 4.3), ("pm_amplitude", 0.97),
    ("pm_frequency", 16), ("pm_frequency_real", 16), ("pm_frequency_mod", 0),
]
WIDTHS = {"plectrum_speed_mod": 26, "plectrum_speed_mod_real": 26, "pm_frequency_mod": 27}

assert len(DEFAULTS) == 55 and len(ELECTRIC) == 54
here = os.path.dirname(os.path.abspath(__file__))
for file_name, lines in (("guitar_string_saved.txt", DEFAULTS), ("electric_guitar_string_saved.txt", ELECTRIC)):
    with open(os.path.join(here, file_name), "w") as out:
        for name, value in lines:
            out.write("  " + " " + name.ljust(WIDTHS.get(name, 28)) + "%g" % float(np.float32(value)) + "\n")
