/* Site-survey table in System V shared memory, guarded by one System V semaphore.
 *
 * The connection manager writes the table while a survey runs; any client process reads
 * it in place. The segment is shared between processes of both ABIs' builds, so its layout
 * is fixed to the byte and checked by the compiler.
 *
 * Plain C11 and C++. */
#ifndef LIB_SITESURVEY_H
#define LIB_SITESURVEY_H

#include "wlan_ipc.h"
#include "wlan_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Keys: ftok() of the command socket's directory with these project ids. The directory
 * outlives the daemon's restarts (the socket in it is made anew each time), so every run
 * finds the same segment and semaphore set. */
#define SS_KEY_PATH "/tmp" /* the directory of WLAN_IPC_CMD_PATH, resolved under WLAN_ROOT */
#define SS_SHM_PROJECT_ID 'a'
#define SS_SEM_PROJECT_ID 'b'
/* Owner and group only, and the group is the command socket's: the processes that may
 * command the daemon are the ones that may read (and so could corrupt) its table. */
#define SS_PERMISSIONS 0660
/* The writer holds the context mutex while it updates the table, so it never waits for a
 * reader longer than this; it skips one update instead. */
#define SS_WRITER_WAIT_MS 250
#define SS_NUM_SEMAPHORES 1
#define SS_TABLE_SIZE 101944

#define SS_MAX_ENTRIES 256
#define SS_NUM_NEIGHBOURS 10
#define SS_NEIGHBOUR_FREE 256 /* neighbour slot value of an unused element */
#define SS_SSID_SIZE 36
/* An entry is stale when its generation_seen + SS_STALE_SWEEPS < the table's generation. */
#define SS_STALE_SWEEPS 3
/* __module_mask__ bit of the library's site-survey debug lines. */
#define SS_DEBUG_MASK 0x200

/* One neighbour of an entry, 8 bytes. */
typedef struct site_survey_neighbour_t {
    uint16_t slot; /* SS_NEIGHBOUR_FREE: unused */
    int8_t rssi_low;
    int8_t rssi_high;
    uint32_t count;
} site_survey_neighbour_t;

/* One surveyed access point, 396 bytes. */
typedef struct site_survey_entry_t {
    wlan_ap_info_t ap;
    uint8_t slot; /* the entry's own number; 0: the reference AP */
    uint8_t pad0[3];
    site_survey_neighbour_t neighbours[SS_NUM_NEIGHBOURS];
    wlan_timespec_t last_seen; /* the last sweep that saw the AP */
    int8_t rssi_avg;           /* smoothed RSSI, dBm */
    int8_t rssi_high;          /* highest smoothed RSSI */
    int8_t rssi_low;           /* lowest smoothed RSSI */
    uint8_t pad1;
    uint32_t observations;    /* scan results that updated the entry */
    uint32_t generation_seen; /* generation of the last sweep that saw the AP */
    uint32_t warnings;        /* warning bits */
    uint32_t ac_warnings;     /* access-category warning bits */
    uint32_t bss_lost;        /* sweeps without results while this entry was the strongest */
} site_survey_entry_t;

/* The whole segment, 101,944 bytes. Invariants: count <= SS_MAX_ENTRIES; each of the first
 * count order values names an entry in use. */
typedef struct site_survey_table_t {
    uint32_t generation;            /* sweep counter */
    wlan_timespec_t sweep_time;     /* the current sweep */
    uint32_t count;                 /* entries in use */
    uint16_t unused;                /* 0 */
    uint16_t order[SS_MAX_ENTRIES]; /* entry numbers, strongest first */
    uint8_t pad0[2];
    site_survey_entry_t entries[SS_MAX_ENTRIES];
    char ssid[SS_SSID_SIZE]; /* the surveyed network, zero-terminated */
} site_survey_table_t;

WLAN_CHECK_SIZE(site_survey_neighbour_t, 8);
WLAN_CHECK_OFFSET(site_survey_neighbour_t, rssi_low, 2);
WLAN_CHECK_OFFSET(site_survey_neighbour_t, rssi_high, 3);
WLAN_CHECK_OFFSET(site_survey_neighbour_t, count, 4);

WLAN_CHECK_SIZE(site_survey_entry_t, 396);
WLAN_CHECK_OFFSET(site_survey_entry_t, slot, 280);
WLAN_CHECK_OFFSET(site_survey_entry_t, neighbours, 284);
WLAN_CHECK_OFFSET(site_survey_entry_t, last_seen, 364);
WLAN_CHECK_OFFSET(site_survey_entry_t, rssi_avg, 372);
WLAN_CHECK_OFFSET(site_survey_entry_t, rssi_high, 373);
WLAN_CHECK_OFFSET(site_survey_entry_t, rssi_low, 374);
WLAN_CHECK_OFFSET(site_survey_entry_t, observations, 376);
WLAN_CHECK_OFFSET(site_survey_entry_t, generation_seen, 380);
WLAN_CHECK_OFFSET(site_survey_entry_t, warnings, 384);
WLAN_CHECK_OFFSET(site_survey_entry_t, ac_warnings, 388);
WLAN_CHECK_OFFSET(site_survey_entry_t, bss_lost, 392);

WLAN_CHECK_SIZE(site_survey_table_t, SS_TABLE_SIZE);
WLAN_CHECK_OFFSET(site_survey_table_t, sweep_time, 4);
WLAN_CHECK_OFFSET(site_survey_table_t, count, 12);
WLAN_CHECK_OFFSET(site_survey_table_t, unused, 16);
WLAN_CHECK_OFFSET(site_survey_table_t, order, 18);
WLAN_CHECK_OFFSET(site_survey_table_t, entries, 532);
WLAN_CHECK_OFFSET(site_survey_table_t, ssid, 101908);

/* ---- the process's handle ---- */

/* How far this process got with the segment and the semaphore set. Ids are -1 until
 * created or found; addr is (void *)-1 until attached. */
typedef struct site_mem_t {
    int32_t shmid;
    int32_t semid;
    uint32_t size;       /* SS_TABLE_SIZE */
    int32_t nsems;       /* SS_NUM_SEMAPHORES */
    void* addr;          /* the attached table */
    int32_t shm_project; /* SS_SHM_PROJECT_ID */
    int32_t sem_project; /* SS_SEM_PROJECT_ID */
} site_mem_t;

VEXA_API extern site_mem_t site_mem;

/* ---- writer and readers ---- */

/* Creates or finds the segment and the semaphore set, attaches the table and returns it;
 * null when any step fails (logged; the next call retries the missing steps). The
 * process that creates the segment clears it; a process that finds it only attaches,
 * so a reader that attaches while a survey runs leaves the writer's table alone. */
VEXA_API site_survey_table_t* SS_GetSiteSurvey(void);

/* The writer takes semaphore 0, waiting at most SS_WRITER_WAIT_MS; 0 when taken, 1 when
 * not (time-out, or no semaphore set yet). SS_EndUpdate gives it back: 0, or 1. */
VEXA_API int SS_BeginUpdate(void);
VEXA_API int SS_EndUpdate(void);

/* The readers' take and release: the same semaphore; the take waits as long as needed
 * (a process that dies holding it gives it back). 0, or 1 on failure. */
VEXA_API int wlanAPI_SS_BeginUpdate(void);
VEXA_API int wlanAPI_SS_EndUpdate(void);

/* The entry order[i] when i is below count and order[i] names an entry in use; else null.
 * count and order come from shared memory and are never trusted past SS_MAX_ENTRIES. */
VEXA_API site_survey_entry_t* SS_GetSortedBSSID(site_survey_table_t* table, uint16_t i);

/* The i-th entry by order when it exists and is fresh (seen within the last
 * SS_STALE_SWEEPS sweeps); null otherwise and when the table is not attached. Readers
 * walk i = 0, 1, ... under wlanAPI_SS_BeginUpdate and stop at the first null. */
VEXA_API const site_survey_entry_t* wlanAPI_SS_GetBSSID(uint32_t i);

/* The table's SSID field (SS_SSID_SIZE bytes, zero-terminated by the writer); null when
 * the table is not attached. */
VEXA_API const char* wlanAPI_SS_GetSSID(void);

/* Marks the segment for removal, detaches it and forgets both ids. The semaphore set
 * itself stays: other processes may still hold it. */
VEXA_API void SS_Done(void);

/* The writer's end, when the daemon stops: the segment and the semaphore set are removed
 * (a reader still attached keeps its mapping; one waiting on the semaphore is woken with
 * an error), and the ids forgotten. Nothing when this process never found them. */
VEXA_API void SS_Remove(void);

#ifdef __cplusplus
}
#endif

#endif /* LIB_SITESURVEY_H */
