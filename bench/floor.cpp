// The floors of the collection-scale benchmark: the file work an update
// implies and nothing else. It reads a plan of steps with exact paths,
// relative to the collection's main directory, one step a line, fields
// separated by tabs:
//
//   EDIT   path        rewrite a tune's header
//   COPY   from  to    copy a file; never overwrites
//   DELETE path        remove a file
//   RMDIR  path        remove an empty directory
//   MKDIR  path        create a directory
//
// Two ways to carry the plan out:
//   naive (default)  EDIT reads the whole tune and writes it again (a
//                    temporary file beside it, renamed over it); COPY copies
//                    the bytes.
//   lean (--lean)    the least file work that leaves the same tree: EDIT
//                    reads the 124-byte header and writes it back in place
//                    (one pread, one pwrite); a COPY whose source the next
//                    step deletes is a move, one renameat2 with
//                    RENAME_NOREPLACE (a replace is the plan's DELETE of the
//                    old file, then the same).
//
// Usage: zarn_floor [--lean] COLLECTION PLAN. Exit status 0 when every step
// worked; otherwise each failed step is named on standard error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
const size_t COPY_CHUNK = 0x4000;
const size_t TUNE_HEADER_LEN = 124;

class Fd
{
 public:
    explicit Fd(int fd) : fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close(); }
    bool isOpen() const { return fd >= 0; }
    int get() const { return fd; }
    bool close()
    {
        if (fd < 0)
            return true;
        const bool closed = ::close(fd) == 0;
        fd = -1;
        return closed;
    }

 private:
    int fd;
};

bool writeAll(int fd, const char* data, size_t length)
{
    while (length > 0)
    {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool readAll(int fd, std::vector<char>& contents)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return false;
    contents.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < contents.size())
    {
        const ssize_t n = ::read(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool editTune(const std::string& path)
{
    std::vector<char> contents;
    {
        Fd in(::open(path.c_str(), O_RDONLY));
        if (!in.isOpen() || !readAll(in.get(), contents))
            return false;
    }
    const std::string temp = path + ".floortmp";
    Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0664));
    if (!out.isOpen())
        return false;
    const bool written = writeAll(out.get(), contents.data(), contents.size());
    if (!out.close() || !written || std::rename(temp.c_str(), path.c_str()) != 0)
    {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

bool copyFile(const std::string& from, const std::string& to)
{
    Fd in(::open(from.c_str(), O_RDONLY));
    if (!in.isOpen())
        return false;
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0664));
    if (!out.isOpen())
        return false;
    char buffer[COPY_CHUNK];
    for (;;)
    {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (!writeAll(out.get(), buffer, static_cast<size_t>(n)))
            return false;
    }
    return out.close();
}

bool editHeaderInPlace(const std::string& path)
{
    Fd tune(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    char header[TUNE_HEADER_LEN];
    if (!tune.isOpen())
        return false;
    const ssize_t got = ::pread(tune.get(), header, sizeof header, 0);
    if (got <= 0 || ::pwrite(tune.get(), header, static_cast<size_t>(got), 0) != got)
        return false;
    return tune.close();
}

// A rename that never replaces an existing name; a link and an unlink where
// the file system refuses the flag.
bool moveNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    return ::link(from.c_str(), to.c_str()) == 0 && ::unlink(from.c_str()) == 0;
}

std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

// The plan's move: a copy whose source the next step deletes.
bool isMove(const std::vector<std::string>& step, const std::vector<std::string>& next)
{
    return step.size() == 3 && step[0] == "COPY" && next.size() == 2 && next[0] == "DELETE" &&
           next[1] == step[1];
}

bool runStep(const std::vector<std::string>& step, bool lean)
{
    const std::string& verb = step[0];
    if (verb == "EDIT" && step.size() == 2)
        return lean ? editHeaderInPlace(step[1]) : editTune(step[1]);
    if (verb == "COPY" && step.size() == 3)
        return copyFile(step[1], step[2]);
    if (verb == "DELETE" && step.size() == 2)
        return ::unlink(step[1].c_str()) == 0;
    if (verb == "RMDIR" && step.size() == 2)
        return ::rmdir(step[1].c_str()) == 0;
    if (verb == "MKDIR" && step.size() == 2)
        return ::mkdir(step[1].c_str(), 0777) == 0;
    return false;
}
}  // namespace

int main(int argc, char* argv[])
{
    const bool lean = argc == 4 && std::string(argv[1]) == "--lean";
    if (argc != 3 && !lean)
    {
        std::cerr << "Usage: zarn_floor [--lean] COLLECTION PLAN\n";
        return 2;
    }
    const char* collection = argv[argc - 2];
    const char* planName = argv[argc - 1];
    std::ifstream plan(planName);
    if (!plan)
    {
        std::cerr << "Cannot read " << planName << "\n";
        return 2;
    }
    std::vector<std::string> lines;
    std::vector<std::vector<std::string>> steps;
    for (std::string line; std::getline(plan, line);)
    {
        if (line.empty())
            continue;
        lines.push_back(line);
        steps.push_back(splitTabs(line));
    }
    if (::chdir(collection) != 0)
    {
        std::cerr << "Cannot enter " << collection << "\n";
        return 2;
    }
    int failures = 0;
    for (size_t i = 0; i < steps.size(); ++i)
    {
        const size_t first = i;
        bool done;
        if (lean && i + 1 < steps.size() && isMove(steps[i], steps[i + 1]))
        {
            done = moveNoReplace(steps[i][1], steps[i][2]);
            ++i;  // the move has done the DELETE too
        }
        else
        {
            done = runStep(steps[i], lean);
        }
        if (!done)
        {
            std::cerr << "step failed: " << lines[first] << "\n";
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
