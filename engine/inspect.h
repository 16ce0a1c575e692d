#pragma once
// Content inspection: which disk images a file or folder holds, sorted into
// the four kinds of drive, and what would boot. Used by the inspection slot
// and export, and by session creation when the host names no media.
#include <string>
#include <string_view>
#include <vector>

// Each list ascending by the bytes of the whole path.
struct MediaScanResult {
    std::vector<std::string> floppies; // the alternate disks only when no main disk was found
    std::vector<std::string> hdds;     // IDE/SASI hard-disk images
    std::vector<std::string> scsis;    // SCSI hard-disk images
    std::vector<std::string> cds;      // CD-ROM images
};

// Fills the lists for a regular file (classified alone) or a folder (walked
// to three folder levels below it; symbolic links to folders are not
// entered). A missing path or one whose status cannot be read gives empty
// lists; unreadable folders and files only drop their entries.
void media_scan_content(const char *path, MediaScanResult &result);

// Adds one regular file to at most one list; floppies below an alternate
// folder go to `alternates`. root is the folder scanned (or the file itself).
void media_classify_file(const std::string &file, const std::string &root, MediaScanResult &lists,
                         std::vector<std::string> &alternates);

// True when ext, lower-cased, equals one of the "|"-separated entries of list.
bool media_ext_in_list(std::string_view ext, const char *list);

// True when a folder between root and file is named "alt", "alts",
// "alternate" or "alternates" (any case).
bool media_in_alternate_folder(const std::string &file, const std::string &root);

// True when the path names an existing regular file (links followed).
bool file_is_regular(const char *path);
