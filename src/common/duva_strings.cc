/*
 * Turns enumeration values, channel masks and command codes into readable text. Most lookups go
 * through tables that make_table builds at compile time from value and text pairs, with a fallback
 * text for values without a name. Info directives and device types are chosen by comparison
 * instead, and the channel text is put together from its bits in a per-thread buffer.
 */
#include "common/duva_strings.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "util/text_index.h"

namespace
{

// One table per 8-bit enumeration: an index per value into the named
// values' texts, where unnamed values find the fallback, so a lookup is two
// loads.
struct Entry {
    // Must lie between 0 and 255: make_table casts it to uint8_t, so 256 would land on the slot of
    // 0.
    int value;
    const char *text;
};

// For kLinkStates, N is 2 and the texts become "UNKNOWN", "INACTIVE", "ACTIVE"; slots 1 and 2 hold
// 1 and 2, and the other 254 stay 0, which leads to "UNKNOWN".
template <size_t N>
constexpr duva::TextIndex<uint8_t, 256, N + 1> make_table(const Entry (&entries)[N],
                                                          const char *fallback)
{
    duva::TextIndex<uint8_t, 256, N + 1> t{};
    t.texts[0] = fallback;
    for (size_t i = 0; i < N; ++i) {
        t.texts[i + 1] = entries[i].text;
        // Positions start at 1 because 0 belongs to the fallback. They must fit in 8 bits, which
        // limits a table to 255 entries, and if a value appears twice the later entry wins.
        t.slot[static_cast<uint8_t>(entries[i].value)] = static_cast<uint8_t>(i + 1);
    }
    return t;
}

// Entries are placed by value, so their order is free and gaps are allowed: 7 to 14 give the
// fallback text.
constexpr Entry kProcStates[] = {
    {0, "UNDEFINED"},
    {1, "PREPPED FOR LAUNCH"},
    {2, "LAUNCH UNDERWAY"},
    {3, "PROC READY FOR RESTART"},
    {4, "PROC MARKED FOR TERMINATION"},
    {5, "PROC EXECUTING"},
    {6, "PROC HAS CONNECTED TO LOCAL DUVA SERVER"},
    {15, "PROC HAS NOT TERMINATED"},
    {20, "PROC HAS TERMINATED"},
    {50, "PROC ERROR"},
    {51, "PROC KILLED BY CMD"},
    {52, "PROC ABNORMALLY ABORTED"},
    {53, "PROC FAILED TO START"},
    {54, "PROC ABORTED BY SIGNAL"},
    {55, "PROC TERMINATED WITHOUT CALLING DUVa_Finalize"},
    {56, "PROC LOST COMMUNICATION"},
    {57, "PROC SENSOR BOUND EXCEEDED"},
    {58, "PROC CALLED DUVa_Abort"},
    {59, "PROC FAILED TO REPORT HEARTBEAT"},
    {60, "PROC WAITING TO MIGRATE"},
    {61, "PROC CANNOT BE RESTARTED"},
    {62, "PROC TERMINATED WITH NON-ZERO STATUS"},
    {63, "PROC FAILED TO LAUNCH"},
};

constexpr Entry kScopes[] = {
    {0, "UNDEFINED"},
    {1, "SHARE ON LOCAL NODE ONLY"},
    {2, "SHARE ON REMOTE NODES ONLY"},
    {3, "SHARE ACROSS ALL NODES"},
    {4, "STORE INTERNALLY"},
};

constexpr Entry kPersistence[] = {
    {255, "INVALID"},
    {0, "INDEFINITE"},
    {1, "DELETE ON FIRST ACCESS"},
    {2, "RETAIN UNTIL PUBLISHING PROCESS TERMINATES"},
    {3, "RETAIN UNTIL APPLICATION OF PUBLISHING PROCESS TERMINATES"},
    {4, "RETAIN UNTIL ALLOCATION OF PUBLISHING PROCESS TERMINATES"},
};

constexpr Entry kDataRanges[] = {
    {255, "INVALID"},
    {0, "UNDEFINED"},
    {1, "INTENDED FOR HOST RESOURCE MANAGER ONLY"},
    {2, "AVAIL ON LOCAL NODE ONLY"},
    {3, "AVAIL TO PROCESSES IN SAME JOB ONLY"},
    {4, "AVAIL TO PROCESSES IN SAME ALLOCATION ONLY"},
    {5, "AVAIL TO ANYONE WITH AUTHORIZATION"},
    {6, "AVAIL AS SPECIFIED IN DIRECTIVES"},
    {7, "AVAIL ON LOCAL PROC ONLY"},
};

// Has no entry for 0, so 0 reads as "UNSPECIFIED" like any other unnamed value.
constexpr Entry kAllocDirectives[] = {
    {1, "NEW"},
    {2, "EXTEND"},
    {3, "RELEASE"},
    {4, "REACQUIRE"},
};

constexpr Entry kJobStates[] = {
    {0, "UNDEFINED"},     {1, "PREPPED FOR LAUNCH"}, {2, "LAUNCHING"},
    {3, "RUNNING"},       {4, "SUSPENDED"},          {5, "CONNECTED"},
    {15, "UNTERMINATED"}, {20, "TERMINATED"},        {50, "TERMINATED WITH ERROR"},
};

constexpr Entry kLinkStates[] = {
    {1, "INACTIVE"},
    {2, "ACTIVE"},
};

// Generated from DUVA_COMMAND_MAP, so a command added there gets its text here without a second
// edit.
constexpr Entry kCommands[] = {
#define DUVA_COMMAND_ENTRY_(name, code, text) {code, text},
    DUVA_COMMAND_MAP(DUVA_COMMAND_ENTRY_)
#undef DUVA_COMMAND_ENTRY_
};

// Being constexpr, the tables need no start-up code and can be read from any thread without a
// lock.
constexpr auto kProcStateTable = make_table(kProcStates, "UNKNOWN STATE");
constexpr auto kScopeTable = make_table(kScopes, "UNKNOWN SCOPE");
constexpr auto kPersistenceTable = make_table(kPersistence, "UNKNOWN PERSISTENCE");
constexpr auto kDataRangeTable = make_table(kDataRanges, "UNKNOWN");
constexpr auto kAllocDirectiveTable = make_table(kAllocDirectives, "UNSPECIFIED");
constexpr auto kJobStateTable = make_table(kJobStates, "UNKNOWN");
constexpr auto kLinkStateTable = make_table(kLinkStates, "UNKNOWN");
constexpr auto kCommandTable = make_table(kCommands, "UNKNOWN");

// All four channel words with their blanks and the NUL.
constexpr size_t kChannelTextSize = sizeof("STDIN STDOUT STDERR STDDIAG ");

} // namespace

extern "C" {

const char *DUVa_Proc_state_string(duva_proc_state_t state) noexcept
{
    return kProcStateTable[state];
}

const char *DUVa_Scope_string(duva_scope_t scope) noexcept
{
    return kScopeTable[scope];
}

const char *DUVa_Persistence_string(duva_persistence_t persist) noexcept
{
    return kPersistenceTable[persist];
}

const char *DUVa_Data_range_string(duva_data_range_t range) noexcept
{
    return kDataRangeTable[range];
}

const char *DUVa_Info_directives_string(duva_info_directives_t directives) noexcept
{
    return 1 == directives ? "REQUIRED" : "UNSPECIFIED";
}

const char *DUVa_Alloc_directive_string(duva_alloc_directive_t directive) noexcept
{
    return kAllocDirectiveTable[directive];
}

// The result is valid until the same thread calls again, so two calls within one print would show
// the same text twice; copy it to keep it. Channel 5 (bits 0 and 2) gives "STDIN STDERR ", with
// the trailing blank.
const char *DUVa_IOF_channel_string(duva_iof_channel_t channel) noexcept
{
    // One buffer per thread, so that printers may run on any thread without
    // mixing each other's words.
    static thread_local char text[kChannelTextSize];
    // The position of a word is the bit it stands for, so the order must not change.
    static constexpr const char *kWords[] = {"STDIN ", "STDOUT ", "STDERR ", "STDDIAG "};
    size_t used = 0;
    for (unsigned bit = 0; bit < 4; ++bit) {
        // Bits above 3 are ignored, so a channel of 16 ends up as "NONE".
        if (channel & (1u << bit)) {
            size_t n = strlen(kWords[bit]);
            memcpy(text + used, kWords[bit], n);
            used += n;
        }
    }
    if (0 == used) {
        memcpy(text, "NONE", sizeof("NONE"));
    } else {
        // With all four words used is 28, the last index of the 29-byte buffer.
        text[used] = '\0';
    }
    return text;
}

const char *DUVa_Job_state_string(duva_job_state_t state) noexcept
{
    return kJobStateTable[state];
}

const char *DUVa_Link_state_string(duva_link_state_t state) noexcept
{
    return kLinkStateTable[state];
}

const char *DUVa_Device_type_string(duva_device_type_t type) noexcept
{
    // Matches single values, not combinations: 2 is "GPU", but 6 (2 and 4 together) gives
    // "UNKNOWN".
    switch (type) {
    case 1:
        return "BLOCK";
    case 2:
        return "GPU";
    case 4:
        return "NETWORK";
    case 8:
        return "OPENFABRICS";
    case 16:
        return "DMA";
    case 32:
        return "COPROCESSOR";
    default:
        return "UNKNOWN";
    }
}

const char *duva_command_string(uint8_t cmd) noexcept
{
    return kCommandTable[cmd];
}

} // extern "C"
