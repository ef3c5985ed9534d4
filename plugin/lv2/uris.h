// The plugin's own names, shared by the adapter and the bundle's description.
#pragma once

#define PLAYTUNE_LV2_URI "urn:playtune:lv2:instrument"
#define PLAYTUNE_LV2_BANK PLAYTUNE_LV2_URI "#bank"
#define PLAYTUNE_LV2_EXPORT PLAYTUNE_LV2_URI "#export"
#define PLAYTUNE_LV2_EDITS PLAYTUNE_LV2_URI "#edits"
#define PLAYTUNE_LV2_BANK_TEXT PLAYTUNE_LV2_URI "#bankText"
// A control parameter's name: this, then its symbol (reverbTime, osc1Color, ...).
#define PLAYTUNE_LV2_PARAM_PREFIX PLAYTUNE_LV2_URI "#"
