// The command loop: words read from the command source, dispatched through
// the command table.
#include "console/Session.h"

#include <cerrno>
#include <functional>
#include <iostream>
#include <map>
#include <unistd.h>

#include "HysteresisFiles/OutputFile.h"
#include "console/functions.h"

namespace rfim {

namespace {

// A stream buffer over a file descriptor that remembers why reading stopped:
// end of input is normal, a read error is reported. Any number of characters
// can be put back, to be read again before the rest.
class CommandSource : public std::streambuf {
public:
    explicit CommandSource(int fd_) : fd(fd_) {}
    int Error() const { return error; }

protected:
    int_type pbackfail(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::eof();
        std::string unread(1, traits_type::to_char_type(c));
        unread.append(gptr(), egptr());
        putBack.swap(unread);
        setg(&putBack[0], &putBack[0], &putBack[0] + putBack.size());
        return c;
    }

    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        ssize_t n;
        do
            n = read(fd, buffer, sizeof buffer);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            if (n < 0)
                error = errno;
            return traits_type::eof();
        }
        setg(buffer, buffer, buffer + n);
        return traits_type::to_int_type(*gptr());
    }

private:
    int fd;
    int error = 0;
    char buffer[4096];
    std::string putBack;  // characters put back, then the rest of the last read
};

using Handler = std::function<void(Console&)>;

const std::map<std::string, Handler>& CommandTable()
{
    static const std::map<std::string, Handler> table = [] {
        std::map<std::string, Handler> commands = {
            {"help", &Console::help},
            {"?", &Console::help},
            {"quit", &Console::quit},
            {"q", &Console::quit},
            {"d", &Console::setD},
            {"l", &Console::setL},
            {"r", &Console::setR},
            {"seed", &Console::setSeed},
            {"algorithm", &Console::setAlgorithm},
            {"setup", &Console::setup},
            {"run", &Console::run},
        };
        for (const std::string& word : Console::SwitchCommands())
            commands[word] = [word](Console& console) { console.toggle(word); };
        return commands;
    }();
    return table;
}

}  // namespace

int RunSession(int fd, const std::string& sourceName, const int* seed)
{
    CommandSource source(fd);
    std::istream commands(&source);
    Console console(commands);
    console.fromTerminal = isatty(fd) != 0;
    if (seed != nullptr)
        console.seed = *seed;

    console.help();
    const auto& table = CommandTable();
    for (;;) {
        std::cout << ">>> " << std::flush;
        std::string word;
        const WordRead read = ReadWord(commands, word);
        if (read == WordRead::END)
            break;
        if (read == WordRead::TOO_LONG) {
            console.RefuseLongWord();
        } else {
            const auto entry = table.find(word);
            if (entry == table.end())
                console.help();
            else
                entry->second(console);
            // quit ends the session at once.
            if (console.quitting)
                return console.ExitStatus();
        }
        // A failed write to standard output is found out here, with its reason:
        // the stream is cleared and the newline retries the write. A reader
        // that has gone stops the printing, not the commands.
        std::cout.clear();
        std::cout << '\n';
        FlushStandardOutput();
        if (!commands)
            break;
    }
    if (source.Error() != 0)
        ReportOutputFailure("cannot read", sourceName, source.Error());
    std::cout.flush();
    return console.ExitStatus();
}

}  // namespace rfim
