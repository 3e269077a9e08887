#include "core/page_file_table.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using kolvex::PageFileTable;

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(PageFileTable, RevokingAWriteClosesItsDescriptor)
{
    PageFileTable files;
    int const write = open_null();
    ASSERT_FALSE(files.add("w1", PageFileTable::Use::Write, write));
    EXPECT_EQ(files.find("w1", PageFileTable::Use::Write), write);
    // A write token is no file to read, and the other way round.
    EXPECT_EQ(files.find("w1", PageFileTable::Use::Read), -1);
    files.remove("w1");
    EXPECT_EQ(files.find("w1", PageFileTable::Use::Write), -1);
    EXPECT_FALSE(is_open(write));
    // Revoking what is not held is nothing.
    files.remove("w1");
    EXPECT_EQ(files.size(), 0u);
}

TEST(PageFileTable, BoundsTheFilesToReadAndClosesWhatItRefuses)
{
    PageFileTable files;
    std::vector<int> held;
    for (std::size_t i = 0; i < PageFileTable::MAX_OPEN_READS; ++i) {
        held.push_back(open_null());
        ASSERT_FALSE(files.add("r" + std::to_string(i), PageFileTable::Use::Read, held.back()));
    }
    int const extra = open_null();
    EXPECT_EQ(files.add("one too many", PageFileTable::Use::Read, extra), PageFileTable::TOO_MANY_READS_MESSAGE);
    EXPECT_FALSE(is_open(extra));
    EXPECT_EQ(files.open_reads(), PageFileTable::MAX_OPEN_READS);
    // Writes are not counted, and closing a read makes room again.
    EXPECT_FALSE(files.add("w", PageFileTable::Use::Write, open_null()));
    files.remove("r0");
    EXPECT_FALSE(files.add("again", PageFileTable::Use::Read, open_null()));
    // Taking a token again replaces its file instead of counting twice.
    EXPECT_FALSE(files.add("again", PageFileTable::Use::Read, open_null()));
    EXPECT_EQ(files.open_reads(), PageFileTable::MAX_OPEN_READS);
    files.clear();
    EXPECT_FALSE(is_open(held[1]));
    EXPECT_EQ(files.open_reads(), 0u);
}

}
