// The site-survey report: the survey table as one HTML 4.01 Strict document (by default
// /var/log/sitesurvey.html, option -s), written when a survey stops. It shows a neighbour
// table (how often each AP was strongest and which APs were second), then one table per
// AP in order of discovery with what it advertises, its access-category parameters, its
// channel and power list and its warnings; a style sheet colours every cell whose value
// raised a warning. Text heard from the air (SSID, AP names, countries) is escaped.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "cellard_ctx.h"
#include "lib_sitesurvey.h"

// Opens the report file (sitesurvey_report_path(ctx)) with mode "w+", writes the document
// and closes it. A file that cannot be opened is skipped silently.
void write_site_survey_report(const cellard_ctx_t* ctx, const site_survey_table_t* table)
    REQUIRES(ctx->ctx_mutex);

// Writes the whole document into an open file, starting a new markup document on it.
// model is the handset's model string, logo the logo image's address. 0, or -1 when any
// write failed (the rest of the document is still attempted).
int write_site_survey_document(FILE* file, const site_survey_table_t* table, const char* model,
                               const char* logo);

// Displayed fields, the middle part of a cell id.
enum site_survey_field : uint32_t {
    SS_FIELD_AP_NAME = 1,
    SS_FIELD_MAC,
    SS_FIELD_OBSERVATIONS,
    SS_FIELD_CHANNEL,
    SS_FIELD_COUNTRY,
    SS_FIELD_TSF,
    SS_FIELD_BEACON_INTERVAL,
    SS_FIELD_DTIM_PERIOD,
    SS_FIELD_RSSI,
    SS_FIELD_BSS_LOST,
    SS_FIELD_CHANNEL_UTILIZATION,
    SS_FIELD_STATION_COUNT,
    SS_FIELD_ADMISSION_CAPACITY,
    SS_FIELD_BASIC_RATES,     // sub-index: the rate bit
    SS_FIELD_OPTIONAL_RATES,  // sub-index: the rate bit
    SS_FIELD_GROUP_CIPHER,
    SS_FIELD_CIPHER_WORD,  // sub-index: the bit of the cipher word
    SS_FIELD_PROXY_ARP,
    SS_FIELD_WMM,
    SS_FIELD_YRT_VERSION,
    SS_FIELD_YRT_POWER,
    SS_FIELD_POWER_CONSTRAINT,
    SS_FIELD_UAPSD,
    // + 3 x AC record: the ACI/AIFSN byte (sub 0 AIFSN, 4 admission control), the ECW byte
    // (sub 0 ECWmin, 4 ECWmax), the TXOP limit (sub 0)
    SS_FIELD_AC_RECORD0 = 32,
    SS_FIELD_NEIGHBOUR0 = 48,      // + neighbour element
    SS_FIELD_CHANNEL_POWER0 = 64,  // + channel index; sub-index 0 channel, 1 power
};

// The id number of one cell of entry `entry` (its %I attribute, "#I<n>" in the style
// sheet): a displayed field and a sub-index 0-31 (rate bit, cipher-word bit, half of an
// access-category byte, channel or power row).
uint32_t site_survey_cell_id(uint32_t entry, uint32_t field, uint32_t sub);
