// The archive reader of a build without the archive library: it opens
// nothing.
#include "ArchiveReader.h"

namespace archivereader
{
struct Reader::State
{
};

bool supported()
{
    return false;
}

Reader::Reader() = default;
Reader::~Reader() = default;

bool Reader::open(const char*)
{
    what = "this build of zarnupdate reads no archives";
    return false;
}

Next Reader::next(Entry&)
{
    return Next::FAILED;
}

long long Reader::read(void*, size_t)
{
    return -1;
}

uint64_t Reader::consumed() const
{
    return 0;
}

uint64_t Reader::fileSize() const
{
    return 0;
}
}  // namespace archivereader
