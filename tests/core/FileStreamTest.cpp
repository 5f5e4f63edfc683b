/*
 * Checks FileStream's open modes and access directions, short reads, positions, how it behaves
 * with no file open, the one position shared by its BinaryInputStream and BinaryOutputStream
 * sides, and reads that gather data from a pipe. contentsOf reads a file back without going
 * through the stream, expectRuntimeError demands one exact exception message, and expectNoFileOpen
 * checks the closed state that every failed open must leave. PiecewisePipe has one build for
 * Windows named pipes and one for POSIX FIFOs, and both feed data in separate, delayed pieces.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "TempFile.h"
#include "core/FileStream.h"

namespace tarvo {
namespace {

using test::TempFile;

// Reads the whole file in binary mode; a file that cannot be opened yields an empty string.
std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fails if the call returns normally. A runtime_error must carry exactly this text, and any other
// exception type escapes to gtest as a failure.
template <typename Call>
void expectRuntimeError(Call call, const char* text) {
    try {
        call();
        ADD_FAILURE() << "expected std::runtime_error \"" << text << "\"";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(text, error.what());
    }
}

// The state every test expects when no file is open: reads and writes move 0 bytes, seeking fails,
// the position and length queries throw, and flush must not throw. The message texts are the same
// on every platform.
void expectNoFileOpen(FileStream& stream) {
    char buffer[4] = {};
    EXPECT_EQ(0, stream.read(buffer, 4));
    EXPECT_EQ(0, stream.write("abcd", 4));
    EXPECT_FALSE(stream.setPosition(0));
    expectRuntimeError([&] { stream.getPosition(); }, "Unable to get file position from WIN32 API");
    expectRuntimeError([&] { stream.getTotalLength(); }, "Unable to get file size from WIN32 API");
    stream.flush();
}

// Closing twice with nothing open must do nothing.
TEST(FileStream, NeverOpenedStreamReadsNothingAndThrowsOnQueries) {
    FileStream stream;
    expectNoFileOpen(stream);
    stream.close();
    stream.close();
}

// openExisting on a missing file must leave no file behind.
TEST(FileStream, OpenExistingOnMissingFileFailsAndCreatesNothing) {
    TempFile file;
    FileStream stream;
    EXPECT_FALSE(stream.open(file.path(), FileAccess::read, FileOpenMode::openExisting));
    EXPECT_FALSE(std::filesystem::exists(file.path()));
    expectNoFileOpen(stream);
    stream.close();
}

// openAlways creates the file even with read access alone, and the new file reads as empty.
TEST(FileStream, OpenAlwaysCreatesAnEmptyFile) {
    TempFile file;
    FileStream stream;
    ASSERT_TRUE(stream.open(file.path(), FileAccess::read, FileOpenMode::openAlways));
    EXPECT_TRUE(std::filesystem::exists(file.path()));
    EXPECT_EQ(0, stream.getTotalLength());
    char buffer[4];
    EXPECT_EQ(0, stream.read(buffer, 4));
}

// openAlways with write access must not truncate: the 5 bytes are still there after close.
TEST(FileStream, OpenAlwaysKeepsExistingContents) {
    TempFile file;
    file.write("hello");
    FileStream stream;
    ASSERT_TRUE(stream.open(file.path(), FileAccess::readWrite, FileOpenMode::openAlways));
    EXPECT_EQ(5, stream.getTotalLength());
    stream.close();
    EXPECT_EQ("hello", contentsOf(file.path()));
}

// createNew fails on an existing file and keeps its contents, but creates a missing one.
TEST(FileStream, CreateNewRefusesAnExistingFileAndCreatesAMissingOne) {
    TempFile existing;
    existing.write("keep");
    FileStream refused;
    EXPECT_FALSE(refused.open(existing.path(), FileAccess::readWrite, FileOpenMode::createNew));
    expectNoFileOpen(refused);
    EXPECT_EQ("keep", contentsOf(existing.path()));

    TempFile missing;
    FileStream created;
    ASSERT_TRUE(created.open(missing.path(), FileAccess::write, FileOpenMode::createNew));
    EXPECT_TRUE(std::filesystem::exists(missing.path()));
}

// An enum value of 3 for either the mode or the access is refused, with nothing created on the
// missing path and nothing changed on the existing one.
TEST(FileStream, UnknownAccessOrModeValuesAreRefused) {
    TempFile existing;
    existing.write("data");
    TempFile missing;
    for (const std::string* path : {&existing.path(), &missing.path()}) {
        FileStream badMode;
        EXPECT_FALSE(badMode.open(*path, FileAccess::read, static_cast<FileOpenMode>(3)));
        expectNoFileOpen(badMode);
        FileStream badAccess;
        EXPECT_FALSE(badAccess.open(*path, static_cast<FileAccess>(3), FileOpenMode::openAlways));
        expectNoFileOpen(badAccess);
    }
    EXPECT_FALSE(std::filesystem::exists(missing.path()));
    EXPECT_EQ("data", contentsOf(existing.path()));
}

// One stream tries all three combinations in turn, so each failure must also leave it in the
// no-file state for the next try.
TEST(FileStream, DirectoryIsNotAFile) {
    TempFile file;
    FileStream stream;
    const std::string directory = std::filesystem::path(file.path()).parent_path().string();
    const struct {
        FileAccess access;
        FileOpenMode mode;
    } cases[] = {{FileAccess::read, FileOpenMode::openExisting},
                 {FileAccess::read, FileOpenMode::openAlways},
                 {FileAccess::readWrite, FileOpenMode::openAlways}};
    for (const auto& c : cases) {
        EXPECT_FALSE(stream.open(directory, c.access, c.mode));
        expectNoFileOpen(stream);
    }
    EXPECT_TRUE(std::filesystem::is_directory(directory));
}

// Asking for 8 bytes with only 2 left returns 2, and the next read returns 0 at the end of the
// file.
TEST(FileStream, ReadStopsShortAtEndOfFile) {
    TempFile file;
    file.write("abcde");
    FileStream stream;
    ASSERT_TRUE(stream.open(file.path(), FileAccess::read, FileOpenMode::openExisting));
    char buffer[8] = {};
    EXPECT_EQ(3, stream.read(buffer, 3));
    EXPECT_EQ("abc", std::string(buffer, 3));
    EXPECT_EQ(2, stream.read(buffer, 8));
    EXPECT_EQ("de", std::string(buffer, 2));
    EXPECT_EQ(5, stream.getPosition());
    EXPECT_EQ(0, stream.read(buffer, 8));
}

// A negative seek fails and keeps the position at 9. A seek past the end succeeds, but reads there
// return 0 and the length stays 10, so seeking does not grow the file.
TEST(FileStream, PositionsAndLengths) {
    TempFile file;
    file.write("0123456789");
    FileStream stream;
    ASSERT_TRUE(stream.open(file.path(), FileAccess::read, FileOpenMode::openExisting));
    EXPECT_EQ(10, stream.getTotalLength());
    EXPECT_EQ(0, stream.getPosition());

    ASSERT_TRUE(stream.setPosition(7));
    EXPECT_EQ(7, stream.getPosition());
    char buffer[2];
    ASSERT_EQ(2, stream.read(buffer, 2));
    EXPECT_EQ("78", std::string(buffer, 2));
    EXPECT_EQ(9, stream.getPosition());

    EXPECT_FALSE(stream.setPosition(-1));
    EXPECT_EQ(9, stream.getPosition());

    EXPECT_TRUE(stream.setPosition(1000));
    EXPECT_EQ(1000, stream.getPosition());
    EXPECT_EQ(0, stream.read(buffer, 2));
    EXPECT_EQ(10, stream.getTotalLength());
}

// Each side refuses the other direction by moving 0 bytes. The writer opened with openExisting
// writes over the start of the file.
TEST(FileStream, AccessLimitsTheDirection) {
    TempFile file;
    file.write("abc");
    char buffer[3];

    FileStream reader;
    ASSERT_TRUE(reader.open(file.path(), FileAccess::read, FileOpenMode::openExisting));
    EXPECT_EQ(0, reader.write("xyz", 3));

    FileStream writer;
    ASSERT_TRUE(writer.open(file.path(), FileAccess::write, FileOpenMode::openExisting));
    EXPECT_EQ(0, writer.read(buffer, 3));
    EXPECT_EQ(3, writer.write("xyz", 3));
    writer.close();
    EXPECT_EQ("xyz", contentsOf(file.path()));
}

// The 9 bytes are a 4-byte little-endian length of 3, then "abc", then a 16-bit 7. The literal is
// split so that the hex escape does not swallow the letters after it.
TEST(FileStream, BothBasesShareOnePosition) {
    TempFile file;
    auto stream = std::make_shared<FileStream>();
    ASSERT_TRUE(stream->open(file.path(), FileAccess::readWrite, FileOpenMode::openAlways));
    BinaryOutputStream& sink = *stream;
    BinaryInputStream& source = *stream;

    EXPECT_EQ(9, sink.write("\x03\x00\x00\x00" "abc" "\x07\x00", 9));
    sink.flush();
    EXPECT_EQ(9, source.getPosition());
    EXPECT_EQ(9, source.getTotalLength());

    // A seek through the output side moves the input side too, so readString and readInt16 read
    // back what was written.
    ASSERT_TRUE(sink.setPosition(0));
    EXPECT_EQ(0, source.getPosition());
    EXPECT_EQ("abc", source.readString());
    EXPECT_EQ(7, source.readInt16());
    EXPECT_EQ(9, sink.getPosition());
}

// A closed stream behaves exactly like one that was never opened, and closing it again changes
// nothing.
TEST(FileStream, CloseIsIdempotentAndEndsAccess) {
    TempFile file;
    file.write("abc");
    FileStream stream;
    ASSERT_TRUE(stream.open(file.path(), FileAccess::read, FileOpenMode::openExisting));
    stream.close();
    expectNoFileOpen(stream);
    stream.close();
    expectNoFileOpen(stream);
}

// The last open replaces the file. A failed open, here createNew on a file that exists, leaves no
// file open at all, not even the one open before it.
TEST(FileStream, OpeningAgainSwitchesToTheNewFile) {
    TempFile first;
    first.write("first");
    TempFile second;
    second.write("2nd");
    FileStream stream;
    ASSERT_TRUE(stream.open(first.path(), FileAccess::read, FileOpenMode::openExisting));
    ASSERT_TRUE(stream.open(second.path(), FileAccess::read, FileOpenMode::openExisting));
    EXPECT_EQ(3, stream.getTotalLength());
    EXPECT_FALSE(stream.open(first.path(), FileAccess::read, FileOpenMode::createNew));
    expectNoFileOpen(stream);
}

// The write end of a pipe that the stream can open by path. Each piece is handed over separately, with a
// pause between them, so a single read request has to gather several deliveries.
#if defined(_WIN32)
class PiecewisePipe {
public:
    // A random suffix keeps parallel runs from colliding on the same pipe name.
    PiecewisePipe() : path_("\\\\.\\pipe\\tarvo-test-" + std::to_string(std::random_device{}())) {
        // Outbound, byte mode, a single instance and 64-byte buffers.
        out_ = CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 64, 64, 0,
                                nullptr);
    }
    ~PiecewisePipe() { closeWriteEnd(); }
    bool ready() const { return out_ != INVALID_HANDLE_VALUE; }
    const std::string& path() const { return path_; }

    // The reader opens the pipe before this runs; closing the write end then ends its stream once the
    // buffered pieces are read.
    void writePiecesAndClose(std::initializer_list<const char*> pieces) {
        // The reader has already opened its end, so connecting does not wait; its result is not
        // checked.
        ConnectNamedPipe(out_, nullptr);
        for (const char* piece : pieces) {
            DWORD put = 0;
            // Each piece is written as exactly 2 bytes; a short or failed write stops the feed
            // early.
            if (!WriteFile(out_, piece, 2, &put, nullptr) || put != 2) break;
            // The pause makes each piece arrive as its own delivery.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        closeWriteEnd();
    }

private:
    void closeWriteEnd() {
        if (out_ != INVALID_HANDLE_VALUE) CloseHandle(out_);
        out_ = INVALID_HANDLE_VALUE;
    }

    std::string path_;
    HANDLE out_ = INVALID_HANDLE_VALUE;
};
#else
class PiecewisePipe {
public:
    // If mkfifo fails, out_ stays -1 and ready() reports false.
    PiecewisePipe() : fifo_("pipe") {
        if (mkfifo(fifo_.path().c_str(), 0600) != 0) return;
        // An idle read end lets the write end open without blocking; the stream then opens at once too.
        idleReader_ = ::open(fifo_.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // Opening a FIFO for writing blocks until some reader exists, so the write end is opened
        // only after the idle reader succeeds.
        if (idleReader_ >= 0) out_ = ::open(fifo_.path().c_str(), O_WRONLY | O_CLOEXEC);
    }
    ~PiecewisePipe() {
        closeWriteEnd();
        // The idle reader stays open until destruction, so the write end always has a reader while
        // the test runs.
        if (idleReader_ >= 0) ::close(idleReader_);
    }
    bool ready() const { return out_ >= 0; }
    const std::string& path() const { return fifo_.path(); }

    void writePiecesAndClose(std::initializer_list<const char*> pieces) {
        for (const char* piece : pieces) {
            // Each piece is written as exactly 2 bytes; a short write stops the feed early.
            if (::write(out_, piece, 2) != 2) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        closeWriteEnd();
    }

private:
    void closeWriteEnd() {
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }

    TempFile fifo_;
    int idleReader_ = -1;
    int out_ = -1;
};
#endif

// The first read asks for 4 bytes and must gather "ab" and "cd" from two deliveries. The second
// also asks for 4 but gets only "ef" (2 bytes), because the write end closes after it.
TEST(FileStream, ReadGathersPiecesUntilCountOrEnd) {
    PiecewisePipe pipe;
    ASSERT_TRUE(pipe.ready()) << "could not make the pipe";
    FileStream stream;
    ASSERT_TRUE(stream.open(pipe.path(), FileAccess::read, FileOpenMode::openExisting));
    std::thread writer([&pipe] { pipe.writePiecesAndClose({"ab", "cd", "ef"}); });
    char buffer[8] = {};
    const int32_t first = stream.read(buffer, 4);
    const int32_t rest = stream.read(buffer + 4, 4);
    writer.join();
    EXPECT_EQ(4, first);
    EXPECT_EQ(2, rest);
    EXPECT_EQ("abcdef", std::string(buffer, 6));
}

}  // namespace
}  // namespace tarvo
