#ifndef FROMARCHIVE_H
#define FROMARCHIVE_H

// --from FILE: the update archive put into the collection's update folder
// before the run, which then goes on as usual from that folder.
//
// The archive is read whole and checked before anything is written: every
// name must stay inside the update folder (no absolute name, no "..", not
// the run journal's folder), every entry must be a file or a folder (no
// link, device, FIFO or socket), and sizes are limited against archive
// bombs. An update folder that exists is left alone: the run goes on when
// it holds exactly the archive's files, else the start is refused. A new
// one is unpacked in a hidden folder beside it and renamed into place, so
// a failure leaves nothing. In a dry run the archive is unpacked into the
// model of the tree only (Overlay.h).
//
// Every refusal prints its reason on standard error and ends the process
// with status 255, nothing changed.
namespace fromarchive
{
struct Start
{
    const char* archive = "";
    // The archive's name as given, for messages (archive may be made
    // absolute meanwhile); nullptr for archive itself.
    const char* shown = nullptr;
    bool dryRun = false;
    bool quiet = false;
};

// Started in the collection's main folder or in its update folder: checks
// and unpacks the archive, then makes the update folder the working
// directory (for a dry run whose update folder exists only in the model, a
// real folder beside it, which names the collection's folders alike).
// True when the archive was unpacked; false when the update folder held
// its files already.
bool unpackBeforeRun(const Start& start);
}  // namespace fromarchive

#endif
