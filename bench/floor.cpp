// The floor of the collection-scale benchmark: the file work an update
// implies and nothing else. It reads a plan of steps with exact paths,
// relative to the collection's main directory, one step a line, fields
// separated by tabs:
//
//   EDIT   path        read the tune and write it again: a temporary file
//                      beside it, renamed over it (no tune is ever truncated)
//   COPY   from  to    copy a file; never overwrites
//   DELETE path        remove a file
//   RMDIR  path        remove an empty directory
//   MKDIR  path        create a directory
//
// Usage: zarn_floor COLLECTION PLAN. Exit status 0 when every step worked;
// otherwise each failed step is named on standard error.
#include <cerrno>
#include <cstdio>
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

std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

bool runStep(const std::vector<std::string>& step)
{
    const std::string& verb = step[0];
    if (verb == "EDIT" && step.size() == 2)
        return editTune(step[1]);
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
    if (argc != 3)
    {
        std::cerr << "Usage: zarn_floor COLLECTION PLAN\n";
        return 2;
    }
    std::ifstream plan(argv[2]);
    if (!plan)
    {
        std::cerr << "Cannot read " << argv[2] << "\n";
        return 2;
    }
    if (::chdir(argv[1]) != 0)
    {
        std::cerr << "Cannot enter " << argv[1] << "\n";
        return 2;
    }
    int failures = 0;
    std::string line;
    for (int number = 1; std::getline(plan, line); ++number)
    {
        if (line.empty())
            continue;
        if (!runStep(splitTabs(line)))
        {
            std::cerr << "step " << number << " failed: " << line << "\n";
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
