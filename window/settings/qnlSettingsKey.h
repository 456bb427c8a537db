// SPDX-License-Identifier: MIT
// The settings key triple: the scrambler's key parameters for the password in the settings
// file. One constant of the program, used for writing and reading alike: changing it makes
// every stored password unreadable.
#pragma once

#include <cstdint>

namespace qnlSettingsKey {
constexpr uint16_t StartKey = 0xC3A5;
constexpr uint16_t Multiplier = 0x7E35;  // odd, so that every key update is one-to-one
constexpr uint16_t Increment = 0x2B49;
}  // namespace qnlSettingsKey
