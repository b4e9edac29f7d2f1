#ifndef PSIDLAYOUT_H
#define PSIDLAYOUT_H

// The PSID/RSID header: offsets and sizes of its fields (big-endian numbers),
// and the layout a save gives a file.

#include "IntegerTypes.h"

namespace psid
{
const int ID = 0x00;
const int VERSION = 0x04;
const int DATA = 0x06;
const int LOAD = 0x08;
const int INIT = 0x0A;
const int PLAY = 0x0C;
const int SONGS = 0x0E;
const int START = 0x10;
const int SPEED = 0x12;
const int NAME = 0x16;
const int AUTHOR = 0x36;
const int COPYRIGHT = 0x56;
const int FLAGS = 0x76;
const int RELOC_START = 0x78;
const int RELOC_PAGES = 0x79;
const int RESERVED = 0x7A;
const int HEADER_SIZE = 0x7C;
const int TEXT_LEN = 32;

// What a save writes in front of the C64 data: the header and the load
// address. It is also the smallest acceptable file.
const udword SAVED_HEAD_SIZE = HEADER_SIZE + 2;

// The save's layout: a version 2 or 3 header with the data at HEADER_SIZE
// and the load address in front of the data. A file laid out so keeps its
// length when saved, so its head can be written in place; this is the one
// place that decides it. head holds the file's first headLength bytes.
bool hasSavedLayout(const ubyte* head, udword headLength);
}  // namespace psid

#endif
