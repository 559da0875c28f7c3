// The factory defaults: the stock settings for the unit's role, with the
// unit's identity (MAC address, host name, Wi-Fi name) kept.
#pragma once

// Builds the new settings image in memory (/etc/default.env, the saved
// identity, the role's settings, the common ones) and replaces
// /etc/app_env.data with it once, under the settings lock: a reader or a
// power cut finds the old image or the new one. A stock file that is missing
// or fails its CRC check leaves the current settings as the base, with a
// warning. Result: that of the one write, 0 or -1 (-1 also when nothing could
// be written). Needs the FPGA window mapped.
int restoreFactoryDefaults();
