#pragma once
// Journals of images written over in place: an image that must keep its
// file (a second name, an owner a new file cannot take, a folder the user
// may not write) is rewritten only after the whole new image, and the bytes
// it replaces, are on the disk in a journal of the journal folder (the
// session's cache folder). A process killed in the middle leaves the
// journal; the next mount of that very file finishes the rewrite from it.
//
// A journal names its image by device and inode, and is applied only to a
// file whose every byte is the old image's, the new one's or the zero
// growth between them: a file that took the inode since, or that someone
// wrote into since, is never touched.
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/file.h"

struct ImageJournal {
    FileHandle *file = nullptr; // the journal being prepared (its ".part" name)
    std::string part;           // that name
    std::string name;           // the name it takes once it is whole
};

// Bytes a journal of an image of `old_size` bytes rewritten to `new_size`,
// named by a path of `path_length` bytes, takes.
uint64_t image_journal_size(uint64_t old_size, uint64_t new_size, size_t path_length);

// Makes the journal file of the open image (nothing of the image is
// touched): empty, or why not.
std::string image_journal_open(ImageJournal &journal, FileHandle *image);
// Room on the disk for a journal of `size` bytes: 0, or -1 with errno.
int image_journal_reserve(ImageJournal &journal, uint64_t size);
// The image's present bytes and `bytes`, the image it is to become, into the
// journal, which is then on the disk under its final name: empty, or why not.
std::string image_journal_write(ImageJournal &journal, FileHandle *image, const std::string &path, const uint8_t *bytes,
                                size_t size);
// The rewrite is on the disk: the journal goes.
void image_journal_finish(ImageJournal &journal);
// The rewrite is given up before the image was touched: the journal goes.
void image_journal_drop(ImageJournal &journal);

// At a mount of `path`, open as `image` (writable or not): a rewrite of this
// very file left unfinished is finished from its journal, and a journal
// that is damaged or belongs to another file is reported in the log and
// never applied. False when the image may be torn (a journal that could not
// be applied).
bool image_journal_recover(FileHandle *image, bool writable, const char *path);
