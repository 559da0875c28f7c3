// Whether a copy of the whole data area (the flash copy, an imported data
// file, the settings file itself) may replace the settings file or the flash
// copy: a copy with a valid CRC can still hold nothing a settings file holds,
// and once it has replaced the file the unit's identity is gone.
#pragma once

#include "settings/env_image.h"

#include <array>
#include <span>

// The settings that name the unit itself, kept by the factory defaults too.
inline constexpr std::array<const char*, 3> env_identity_names = {"ethaddr", "hostname", "wifi_ssid"};

// keep: a copy must hold every identity setting that the current settings
// file (whole by its CRC) holds; drop: the user has said the copy's (lack
// of) identity replaces the file's.
enum class EnvIdentity { keep, drop };

// 0 when `data` is a well-formed list: terminated inside the data area, at
// least one entry, every entry NAME=VALUE with a name an update accepts, and
// (with EnvIdentity::keep) the identity settings of /etc/app_env.data there.
// Otherwise -1 after one line on standard error naming `source` and saying
// that `target` is left as it is.
int env_copy_check(std::span<const char, env_size> data, const char* source, const char* target, EnvIdentity identity);
