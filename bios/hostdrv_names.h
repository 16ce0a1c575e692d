#pragma once
// The 8.3 names of the host drive: how a host name is written as a DOS name
// (an 11-byte FCB name, Shift-JIS), and the table of one host folder that
// says which 8.3 name stands for which host file.
//
// A name the guest was given keeps naming that host file for as long as the
// file is there: host names that appear later take what is still free. A
// name whose file the guest removed stays reserved (it is never handed to
// another host file that exists; a file the guest creates under it, a file
// the host brings back under the name that held it, or a host file that is
// exactly that 8.3 name takes it again). A name whose file the host removed
// is given back as soon as nothing the guest holds (an open file, a search)
// still means that file: a host file that now has that 8.3 form takes it,
// and a folder whose files come and go never runs out of aliases. Of new
// names that share an 8.3 name, one that already is a valid 8.3 name comes
// first, then byte order; the others get an alias ("DOCU~H5M.TXT") made
// from a hash of their own host name, with more digits and less of the
// name once the three-digit aliases of a form are all given out. Host names
// with no 8.3 form at all (".gitignore", "+.txt") get an alias too, and so
// do names whose 8.3 form is a DOS device ("con.txt", "co n"): an alias is
// never a device name.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using FcbName = std::array<uint8_t, 11>;

struct FcbNameHash {
    size_t operator()(const FcbName &fcb) const;
};

// ---- Host names and 8.3 names ----------------------------------------------------

bool hostnames_sjis_lead(uint8_t b);
// One plain host name: not empty, no separator, not "." or "..".
bool hostnames_plain_name(std::string_view name);
// A single-byte character a DOS name may carry (the separator aside).
bool hostnames_legal_byte(uint8_t c);
// A host name as an 11-byte FCB name in capitals (its first byte a space
// when it has no 8.3 form).
void hostnames_to_fcb(uint8_t fcb[11], const std::string &host);
// An FCB name as a host name; "" when it is not a plain name.
std::string hostnames_from_fcb(const uint8_t fcb[11]);
// An FCB name with its ASCII letters in capitals (a Shift-JIS pair kept).
void hostnames_fold(uint8_t out[11], const uint8_t fcb[11]);
// True when `host` lists as the FCB name `fcb` again.
bool hostnames_round_trips(const std::string &host, const uint8_t fcb[11]);
bool hostnames_has_wildcard(const uint8_t fcb[11]);
// A DOS device name with any extension ("CON", "AUX.TXT").
bool hostnames_device_name(const uint8_t fcb[11]);

// ---- The table of one folder -----------------------------------------------------

struct HostNameSlot {
    std::string host;      // the host file it names, or the last one it named
    bool freed;            // that file went away: reserved
    bool by_guest = false; // freed by the guest's own remove or rename
};

struct HostNameTable {
    std::map<std::string, FcbName> by_host;                        // host names present, in byte order
    std::unordered_map<FcbName, HostNameSlot, FcbNameHash> by_fcb; // every 8.3 name given out
    std::unordered_map<std::string, FcbName> freed_by_host;        // last holder -> its reserved name
    std::unordered_map<FcbName, uint32_t, FcbNameHash> aliases;    // aliases in by_fcb, per form
    // 1: the names are what a reading of the folder's present names gives
    // (nothing reserved), so the folder read afresh gives them again; 0:
    // they are not; -1: not worked out since the last change.
    mutable int8_t rebuildable = 1;
};

// The host name `fcb` names, or null (`freed` tells a reserved name).
const std::string *hostnames_find(const HostNameTable &table, const FcbName &fcb, bool *freed = nullptr);
// The host folder now holds exactly `present` (plain names the guest may
// see): names gone are freed, new ones are given names. `held` are the host
// names the guest still holds (open files, searches): a name freed by the
// host is given back unless its file is one of them.
void hostnames_update(HostNameTable &table, std::vector<std::string> present,
                      const std::unordered_set<std::string> &held = {});
// The guest made `host` under the 8.3 name `fcb` (a create, a folder made,
// the target of a rename).
void hostnames_add(HostNameTable &table, const std::string &host, const FcbName &fcb);
// The guest removed `host` (a delete, the source of a rename): its 8.3 name
// is reserved.
void hostnames_remove(HostNameTable &table, const std::string &host);
// True when a reading of the folder's present names alone gives the table
// again: a state file need not carry it. Worked out once per change.
bool hostnames_rebuildable(const HostNameTable &table);
// An 8.3 name a table may hold: capitals, legal bytes, no wildcard, no
// space inside a field, not a device.
bool hostnames_valid_fcb(const FcbName &fcb);

// The table as records for a state file, and back: restore answers false
// for records that cannot come from a table (a name given twice, a host
// name that is not plain, an 8.3 name no table gives).
struct HostNameRecord {
    FcbName fcb;
    bool freed;
    std::string host;
    bool by_guest = false;
};
std::vector<HostNameRecord> hostnames_records(const HostNameTable &table);
bool hostnames_restore(HostNameTable &table, const std::vector<HostNameRecord> &records);
