// The profile file /etc/wlancfg: its writer. The file is a small XML-like document, one
// <wlancfg> element holding a <profile> element for every configured profile, each field
// an element named like the field of wlan_profile_t with its value between blanks. Secret
// fields are written as hexadecimal text of their scrambled bytes (read_profile.h), so the
// file is the only protection of the secrets: it is made readable by its owner only.
//
// The reader and the scrambling live in read_profile.h.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "cellard_ctx.h"
#include "read_profile.h"
#include "wlan_records.h"

// Rewrites the profile file (config_file_path(ctx)) with pending_profile[i] for every i whose
// profile_configured[i] is set, unless writing is disabled (write_wlancfg 0: returns 0 and
// touches nothing). The document goes to a new file of mode 0600 in the same directory,
// which is synced and then renamed over the old one, so that a crash or power loss leaves
// either the old file or the new one, never a part of one. 0 when written; -1 when it could
// not be (logged), and the old file stays as it was. The profiles in memory are unaffected
// either way.
int write_wlan_configuration(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// The writer's unfinished copies (the file's name, '.', six letters or digits) that a
// process ended during a write left beside the file: removed, if they are plain files of
// this daemon's user. Called at start-up, before the file is read. Their number.
int remove_profile_temporaries(const cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// The whole document: <wlancfg>, the configured pending profiles, </wlancfg>. Starts a new
// markup document on file. 0, or -1 when writing failed or a secret field could not be
// scrambled (the station's MAC address cannot be read); the file then holds a part.
int write_wlan_document(FILE* file, cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);

// One <profile> element; a profile whose number is not 0-3 is skipped (0). 0 or -1 as above.
int write_wlan_profile(FILE* file, cellard_ctx_t* ctx, const wlan_profile_t* profile)
    REQUIRES(ctx->ctx_mutex);

// "<tag> ", the length bytes scrambled with seed as two upper-case hexadecimal digits each,
// " </tag>". The bytes themselves are never changed. 0, or -1 when writing failed or the
// station's MAC address cannot be read (then nothing is written).
int write_secret(cellard_ctx_t* ctx, FILE* file, const void* bytes, size_t length, uint32_t seed,
                 const char* tag) REQUIRES(ctx->ctx_mutex);

// "<channel> %d/%d </channel>" (channel number, power in dBm) for every non-zero entry of
// the n-entry table, in channel order. 0 or -1.
int write_channels(FILE* file, const uint8_t* table, int n);
