// What benchmenu's parts share: the local profiles, the result line, the event printers,
// the profile editor and the site-survey display.
#pragma once

#include <stdint.h>

#include "wlan_applib.h"

namespace benchmenu {

// The local copies of cellard's four profiles, edited by "Fill Profile".
extern wlan_profile_t g_profiles[WLAN_NUM_PROFILES];

// "Completed with result (r) <text>".
void print_result(int r);
// Six bytes as "%2.2X:..." without a line end.
void print_mac(const uint8_t* mac);

// The seven event printers, in event-type order.
wlan_event_callbacks_t event_printers();

// "Fill Profile": edits one local profile field by field; nothing is sent.
void fill_profile();

// Starts a survey, shows the table count times a second apart, and stops it.
void run_site_survey(int count);

}  // namespace benchmenu
