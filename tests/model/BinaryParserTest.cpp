/*
 * Checks BinaryParser, which writes and reads tagged values on a std::ostream or std::istream in
 * network or host byte order. Each item is a one-byte type tag followed by its body. Scalars are
 * written as fixed-width bytes, strings as a four-byte length plus the bytes, and arrays as a
 * four-byte count, a presence byte and the elements. The tests pin golden bytes, round trips, the
 * swapping of long arrays, refusals and their messages. They also cover truncated or oversized
 * input, and stream buffers that deliver or accept bytes in small pieces.
 */
#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include "model/BinaryParser.h"
#include "tests/model/CodecTestUtil.h"

using codec_test::failureOf;
using vexa_server::BinaryParser;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

template <class F>
Bytes write(bool networkByteOrder, F&& f) {
    std::ostringstream out;
    BinaryParser parser(out, networkByteOrder);
    f(parser);
    return bytesOf(out.str());
}

std::string readFailure(const Bytes& bytes, bool networkByteOrder,
                        const std::function<void(BinaryParser&)>& read) {
    std::istringstream in(str(bytes));
    BinaryParser parser(in, networkByteOrder);
    return failureOf([&] { read(parser); });
}

}  // namespace

TEST(BinaryParser, ScalarsHaveGoldenBytesInBothOrders) {
    struct Case {
        const char* name;
        std::function<void(BinaryParser&)> write;
        Bytes network;
        Bytes native;
    };
    // Tags 1 to 5 are char, int32, int64, float and double, 6 to 10 the arrays of those kinds, and
    // 11 the string. The native columns are little-endian, so these cases assume a little-endian
    // host. A char and a presence byte have no order to swap.
    const std::vector<Case> cases = {
        {"char", [](BinaryParser& p) { p.serialize('A'); }, {1, 0x41}, {1, 0x41}},
        {"int32", [](BinaryParser& p) { p.serialize(1); }, {2, 0, 0, 0, 1}, {2, 1, 0, 0, 0}},
        {"int32 negative", [](BinaryParser& p) { p.serialize(-2); }, {2, 0xFF, 0xFF, 0xFF, 0xFE},
         {2, 0xFE, 0xFF, 0xFF, 0xFF}},
        {"int64", [](BinaryParser& p) { p.serialize(std::int64_t(0x0102030405060708)); },
         {3, 1, 2, 3, 4, 5, 6, 7, 8}, {3, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"float", [](BinaryParser& p) { p.serialize(1.0f); }, {4, 0x3F, 0x80, 0, 0}, {4, 0, 0, 0x80, 0x3F}},
        {"double", [](BinaryParser& p) { p.serialize(-2.0); }, {5, 0xC0, 0, 0, 0, 0, 0, 0, 0},
         {5, 0, 0, 0, 0, 0, 0, 0, 0xC0}},
        {"empty string", [](BinaryParser& p) { p.serialize(std::string()); }, {11, 0, 0, 0, 0}, {11, 0, 0, 0, 0}},
        {"text", [](BinaryParser& p) { p.serialize("ab"); }, {11, 0, 0, 0, 2, 'a', 'b'}, {11, 2, 0, 0, 0, 'a', 'b'}},
        {"int32 array", [](BinaryParser& p) { const int v[] = {1, 2}; p.serializeArray(v, 2); },
         {7, 0, 0, 0, 2, 1, 0, 0, 0, 1, 0, 0, 0, 2}, {7, 2, 0, 0, 0, 1, 1, 0, 0, 0, 2, 0, 0, 0}},
        {"char array", [](BinaryParser& p) { p.serializeArray("xy", 2); }, {6, 0, 0, 0, 2, 1, 'x', 'y'},
         {6, 2, 0, 0, 0, 1, 'x', 'y'}},
        {"absent float array", [](BinaryParser& p) { p.serializeArray(static_cast<const float*>(nullptr), 3); },
         {9, 0, 0, 0, 3, 0}, {9, 3, 0, 0, 0, 0}},
        {"int64 array", [](BinaryParser& p) { const std::int64_t v[] = {258}; p.serializeArray(v, 1); },
         {8, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 2}, {8, 1, 0, 0, 0, 1, 2, 1, 0, 0, 0, 0, 0, 0}},
        {"double array", [](BinaryParser& p) { const double v[] = {-2.0}; p.serializeArray(v, 1); },
         {10, 0, 0, 0, 1, 1, 0xC0, 0, 0, 0, 0, 0, 0, 0}, {10, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xC0}},
    };
    // For example, the int32 array {1, 2} in network order is tag 7, count 00 00 00 02, presence
    // 1, then 00 00 00 01 and 00 00 00 02: 14 bytes in all.
    for (const auto& c : cases) {
        EXPECT_EQ(c.network, write(true, c.write)) << c.name;
        EXPECT_EQ(c.native, write(false, c.write)) << c.name;
    }
}

TEST(BinaryParser, RoundTripsEveryKindInBothOrders) {
    for (bool nbo : {true, false}) {
        // Extremes of each width, plus -0.0 and a float near its maximum, so any lost or swapped
        // byte shows up in the memcmp checks below.
        const int ints[] = {0, -1, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
        const std::int64_t longs[] = {std::numeric_limits<std::int64_t>::min(), 7};
        const float floats[] = {1.5f, -0.0f, 3e38f};
        const double doubles[] = {1e-300, -42.25};
        std::stringstream stream;
        {
            BinaryParser out(static_cast<std::ostream&>(stream), nbo);
            out.serialize('z');
            out.serialize(-123456);
            out.serialize(std::int64_t(-9));
            out.serialize(2.5f);
            out.serialize(6.25);
            out.serialize(std::string("hello"));
            out.serializeArray(ints, 4);
            out.serializeArray(longs, 2);
            out.serializeArray(floats, 3);
            out.serializeArray(doubles, 2);
            out.serializeArray("abc", 3);
        }
        BinaryParser in(static_cast<std::istream&>(stream), nbo);
        char c;
        int i;
        std::int64_t l;
        float f;
        double d;
        std::string s;
        in.deserialize(c);
        in.deserialize(i);
        in.deserialize(l);
        in.deserialize(f);
        in.deserialize(d);
        in.deserialize(s);
        EXPECT_EQ('z', c);
        EXPECT_EQ(-123456, i);
        EXPECT_EQ(-9, l);
        EXPECT_EQ(2.5f, f);
        EXPECT_EQ(6.25, d);
        EXPECT_EQ("hello", s);
        std::shared_ptr<int> ia;
        std::shared_ptr<std::int64_t> la;
        std::shared_ptr<float> fa;
        std::shared_ptr<double> da;
        std::shared_ptr<char> ca;
        // deserializeArray sets n to each array's count, so one variable serves all five reads.
        int n = 0;
        in.deserializeArray(ia, n);
        ASSERT_EQ(4, n);
        // memcmp compares bit patterns, so -0.0 must come back as -0.0 and not merely compare
        // equal to zero.
        EXPECT_EQ(0, std::memcmp(ints, ia.get(), sizeof ints));
        in.deserializeArray(la, n);
        ASSERT_EQ(2, n);
        EXPECT_EQ(0, std::memcmp(longs, la.get(), sizeof longs));
        in.deserializeArray(fa, n);
        ASSERT_EQ(3, n);
        EXPECT_EQ(0, std::memcmp(floats, fa.get(), sizeof floats));
        in.deserializeArray(da, n);
        ASSERT_EQ(2, n);
        EXPECT_EQ(0, std::memcmp(doubles, da.get(), sizeof doubles));
        in.deserializeArray(ca, n);
        ASSERT_EQ(3, n);
        EXPECT_EQ(0, std::memcmp("abc", ca.get(), 3));
    }
}

TEST(BinaryParser, NetworkOrderSwapsEveryElementOfLongArrays) {
    // Lengths that cover whole 16-byte blocks and a remainder after them.
    for (int n : {1, 3, 4, 5, 8, 9, 33}) {
        std::vector<int> ints(n);
        std::vector<std::int64_t> longs(n);
        // Elements differ only in their last byte, so in network order element i must read 01 02
        // 03 04+i, or 01 … 07 08+i for int64.
        for (int i = 0; i < n; ++i) {
            ints[i] = 0x01020304 + i;
            longs[i] = 0x0102030405060708 + i;
        }
        const Bytes intBytes = write(true, [&](BinaryParser& p) { p.serializeArray(ints.data(), n); });
        const Bytes longBytes = write(true, [&](BinaryParser& p) { p.serializeArray(longs.data(), n); });
        // Six header bytes (tag, count, presence) come before the elements; n = 5 gives 26 bytes
        // of int32s and 46 of int64s.
        ASSERT_EQ(6u + 4u * n, intBytes.size());
        ASSERT_EQ(6u + 8u * n, longBytes.size());
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ((Bytes{1, 2, 3, static_cast<unsigned char>(4 + i)}),
                      Bytes(intBytes.begin() + 6 + 4 * i, intBytes.begin() + 10 + 4 * i)) << n << " " << i;
            EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 7, static_cast<unsigned char>(8 + i)}),
                      Bytes(longBytes.begin() + 6 + 8 * i, longBytes.begin() + 14 + 8 * i)) << n << " " << i;
        }
        // Both arrays sit back to back in one stream, so the int read must stop exactly after its
        // last element for the int64 read to find its tag.
        std::istringstream in(str(intBytes) + str(longBytes));
        BinaryParser reader(in, true);
        std::shared_ptr<int> readInts;
        std::shared_ptr<std::int64_t> readLongs;
        int count = 0;
        reader.deserializeArray(readInts, count);
        ASSERT_EQ(n, count);
        EXPECT_EQ(0, std::memcmp(ints.data(), readInts.get(), sizeof(int) * n)) << n;
        reader.deserializeArray(readLongs, count);
        ASSERT_EQ(n, count);
        EXPECT_EQ(0, std::memcmp(longs.data(), readLongs.get(), sizeof(std::int64_t) * n)) << n;
    }
}

TEST(BinaryParser, StringWithEmbeddedNulIsCutOnlyWhenReadAsStdString) {
    // Four bytes with a NUL in the middle; the writer sends all four under length 4.
    const std::string sent("ab\0c", 4);
    const Bytes bytes = write(true, [&](BinaryParser& p) { p.serialize(sent); });
    EXPECT_EQ((Bytes{11, 0, 0, 0, 4, 'a', 'b', 0, 'c'}), bytes);

    std::istringstream in1(str(bytes));
    std::string asString = "old";
    // Reading into a std::string replaces the old contents but stops at the NUL.
    BinaryParser(in1, true).deserialize(asString);
    EXPECT_EQ("ab", asString);

    std::istringstream in2(str(bytes));
    std::shared_ptr<char> buffer;
    BinaryParser(in2, true).deserialize(buffer);
    // The char buffer holds all four bytes and then a terminating zero, five bytes in all.
    EXPECT_EQ(0, std::memcmp(buffer.get(), "ab\0c\0", 5));
}

TEST(BinaryParser, AbsentArrayLeavesPointerAndSetsCount) {
    // Float array tag, count 3, presence byte 0, and no elements.
    const Bytes bytes{9, 0, 0, 0, 3, 0};
    std::istringstream in(str(bytes));
    // kept holds a second reference, so the test can tell whether values was reassigned.
    auto kept = std::shared_ptr<float>(new float[1]{7.0f}, std::default_delete<float[]>());
    auto values = kept;
    int count = 0;
    BinaryParser(in, true).deserializeArray(values, count);
    EXPECT_EQ(3, count);
    // An absent array leaves the caller's pointer as it was, while the count still reports 3.
    EXPECT_EQ(kept.get(), values.get());
}

TEST(BinaryParser, WriteRefusalsWriteNothing) {
    std::ostringstream out;
    BinaryParser parser(out, true);
    // A null array with count 0, a negative length and a null C string are refused before any byte
    // goes out, tag included. A null array with a positive count is instead written as absent, as
    // in the golden cases.
    EXPECT_EQ("Failed binary serialize. Incorrect array length",
              failureOf([&] { parser.serializeArray(static_cast<const int*>(nullptr), 0); }));
    EXPECT_EQ("Failed binary serialize. Incorrect array length",
              failureOf([&] { parser.serializeArray("x", -1); }));
    EXPECT_EQ("Failed binary serialize. Incorrect string length",
              failureOf([&] { parser.serialize(static_cast<const char*>(nullptr)); }));
    EXPECT_TRUE(out.str().empty());
}

TEST(BinaryParser, WrongSideOfTheStreamIsRefused) {
    // A parser can use only the side of the stream it was built on; the other side throws.
    std::istringstream in;
    BinaryParser reader(in, true);
    EXPECT_EQ("Failed binary serialize. Poco BinaryWriter is empty", failureOf([&] { reader.serialize(1); }));
    std::ostringstream out;
    BinaryParser writer(out, true);
    int value;
    EXPECT_EQ("Failed binary deserialize. Poco BinaryReader is empty", failureOf([&] { writer.deserialize(value); }));
}

TEST(BinaryParser, ReadFailuresGiveTheKindsText) {
    int i;
    char c;
    double d;
    std::string s;
    std::shared_ptr<int> ia;
    std::shared_ptr<char> ca;
    std::shared_ptr<double> da;
    int n;
    struct Case {
        const char* name;
        Bytes bytes;
        std::function<void(BinaryParser&)> read;
        std::string expected;
    };
    // The message names the kind being read and a reason. A wrong tag or an empty stream gives
    // Incorrect data type, and a body that ends early gives Unexpected exception. A negative
    // string length, or a zero or negative array count, gives its own length text.
    const std::vector<Case> cases = {
        {"char where int32 expected", {1, 5}, [&](BinaryParser& p) { p.deserialize(i); },
         "Failed int32_t value binary deserialize. Incorrect data type"},
        {"empty stream", {}, [&](BinaryParser& p) { p.deserialize(i); },
         "Failed int32_t value binary deserialize. Incorrect data type"},
        {"short int32 body", {2, 0, 0}, [&](BinaryParser& p) { p.deserialize(i); },
         "Failed int32_t value binary deserialize. Unexpected exception"},
        {"short char body", {1}, [&](BinaryParser& p) { p.deserialize(c); },
         "Failed char value binary deserialize. Unexpected exception"},
        {"short double body", {5, 1, 2, 3}, [&](BinaryParser& p) { p.deserialize(d); },
         "Failed double value binary deserialize. Unexpected exception"},
        {"string wrong tag", {2, 0, 0, 0, 0}, [&](BinaryParser& p) { p.deserialize(s); },
         "Failed string value binary deserialize. Incorrect data type"},
        {"string negative length", {11, 0xFF, 0xFF, 0xFF, 0xFF}, [&](BinaryParser& p) { p.deserialize(s); },
         "Failed string value binary deserialize. Incorrect string length"},
        {"string short length", {11, 0, 0}, [&](BinaryParser& p) { p.deserialize(s); },
         "Failed string value binary deserialize. Unexpected exception"},
        {"string short body", {11, 0, 0, 0, 5, 'a', 'b'}, [&](BinaryParser& p) { p.deserialize(s); },
         "Failed string value binary deserialize. Unexpected exception"},
        {"int array zero count", {7, 0, 0, 0, 0, 1}, [&](BinaryParser& p) { p.deserializeArray(ia, n); },
         "Failed int32_t array value binary deserialize. Incorrect array length"},
        {"int array wrong tag", {8, 0, 0, 0, 1, 0}, [&](BinaryParser& p) { p.deserializeArray(ia, n); },
         "Failed int32_t array value binary deserialize. Incorrect data type"},
        {"double array missing presence", {10, 0, 0, 0, 1}, [&](BinaryParser& p) { p.deserializeArray(da, n); },
         "Failed double array value binary deserialize. Unexpected exception"},
        {"char array short body", {6, 0, 0, 0, 3, 1, 'a'}, [&](BinaryParser& p) { p.deserializeArray(ca, n); },
         "Failed char array value binary deserialize. Unexpected exception"},
        {"char array negative count", {6, 0x80, 0, 0, 0, 1}, [&](BinaryParser& p) { p.deserializeArray(ca, n); },
         "Failed char array value binary deserialize. Incorrect array length"},
    };
    // All cases read in network order, so {6, 0x80, 0, 0, 0, 1} carries a count of INT_MIN.
    for (const auto& c : cases) EXPECT_EQ(c.expected, readFailure(c.bytes, true, c.read)) << c.name;
}

TEST(BinaryParser, HostileCountsFailFastWithoutAllocatingThem) {
    // A length of 2^31 - 1 in a nine-byte body: the reader must not reserve 2 GiB.
    std::string s;
    // Each item ends four bytes after its length or count, so the failure comes from the missing
    // body.
    EXPECT_EQ("Failed string value binary deserialize. Unexpected exception",
              readFailure({11, 0x7F, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c', 'd'}, true,
                          [&](BinaryParser& p) { p.deserialize(s); }));
    std::shared_ptr<double> values;
    int count = 0;
    // After the count, the first of the four bytes is the presence byte 1, which leaves three
    // bytes where 2147483647 doubles were announced.
    EXPECT_EQ("Failed double array value binary deserialize. Unexpected exception",
              readFailure({10, 0x7F, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}, true,
                          [&](BinaryParser& p) { p.deserializeArray(values, count); }));
    // A failed array read leaves the output pointer empty.
    EXPECT_FALSE(values);
}

TEST(BinaryParser, EveryCutOfAnItemFails) {
    // Tag, count, presence and three floats: 18 bytes.
    const Bytes full = write(true, [](BinaryParser& p) {
        const float v[] = {1, 2, 3};
        p.serializeArray(v, 3);
    });
    // Every prefix from 0 to 17 bytes, so the cut lands before the tag, inside the count, on the
    // presence byte and inside each element.
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        std::shared_ptr<float> values;
        int count = 0;
        const std::string failure = readFailure(Bytes(full.begin(), full.begin() + cut), true,
                                                [&](BinaryParser& p) { p.deserializeArray(values, count); });
        EXPECT_NE("no failure", failure) << cut;
        EXPECT_FALSE(values) << cut;
    }
}

namespace {

// Hands out its bytes a few kilobytes at a time and never says how many
// remain, as a socket stream does.
class TrickleBuffer : public std::streambuf {
public:
    explicit TrickleBuffer(std::string bytes) : _bytes(std::move(bytes)) {}

protected:
    // Serves the next block of at most 4096 bytes straight out of _bytes, and returns eof once all
    // are served. showmanyc keeps its default, so in_avail reports 0 once a block is used up.
    int_type underflow() override {
        if (_next >= _bytes.size()) return traits_type::eof();
        // The get area points into _bytes, which is not resized afterwards, so the pointers stay
        // valid.
        char* begin = &_bytes[_next];
        const std::size_t n = std::min<std::size_t>(4096, _bytes.size() - _next);
        _next += n;
        setg(begin, begin, begin + n);
        return traits_type::to_int_type(*begin);
    }

private:
    std::string _bytes;
    // Offset of the first byte not yet served.
    std::size_t _next = 0;
};

}  // namespace

TEST(BinaryParser, LargeArrayGrowsAcrossReadChunks) {
    // Several read chunks long, through a stream that does not report its size,
    // so the reader's buffer has to grow as the bytes arrive.
    std::vector<double> sent(300000);
    // 300000 doubles are 2.4 MB, about 586 chunks of 4096 bytes.
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = double(i) * 0.5;
    for (bool nbo : {true, false}) {
        std::ostringstream out;
        BinaryParser(out, nbo).serializeArray(sent.data(), int(sent.size()));
        TrickleBuffer buffer(out.str());
        std::istream trickle(&buffer);
        std::shared_ptr<double> values;
        int count = 0;
        BinaryParser(trickle, nbo).deserializeArray(values, count);
        ASSERT_EQ(int(sent.size()), count);
        EXPECT_EQ(0, std::memcmp(sent.data(), values.get(), sent.size() * sizeof(double)));

        // The same bytes cut short inside the elements fail instead of
        // returning a buffer padded with whatever was there.
        const std::string whole = out.str();
        // Dropping the last 100 bytes cuts 12.5 doubles off the elements.
        TrickleBuffer cutBuffer(whole.substr(0, whole.size() - 100));
        std::istream cut(&cutBuffer);
        std::shared_ptr<double> none;
        EXPECT_THROW(BinaryParser(cut, nbo).deserializeArray(none, count), Poco::Exception);
        EXPECT_FALSE(none);
    }
}

namespace {

// A stream buffer whose put and get areas are `window` bytes long, so items
// land across their edges: some fit the area whole, some must go through
// overflow and underflow.
class WindowBuffer : public std::streambuf {
public:
    explicit WindowBuffer(std::size_t window, std::string bytes = std::string())
        : _window(window), _in(std::move(bytes)), _area(window) {
        // The put area is _area, window bytes long; the get area is set only by underflow.
        setp(_area.data(), _area.data() + _window);
    }

    // Flushes what is still in the put area before returning everything written.
    std::string written() {
        sync();
        return _out;
    }

protected:
    // Runs when the put area is full. sync appends the area to _out and empties it, which leaves
    // room to store c.
    int_type overflow(int_type c) override {
        sync();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    // Appends the bytes written since the last flush to _out and rewinds the put area; it always
    // reports success.
    int sync() override {
        _out.append(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        setp(_area.data(), _area.data() + _window);
        return 0;
    }

    // Works like TrickleBuffer::underflow but hands out window-sized blocks, so a window of 1
    // gives one byte per call.
    int_type underflow() override {
        if (_next >= _in.size()) return traits_type::eof();
        char* begin = &_in[_next];
        const std::size_t n = std::min(_window, _in.size() - _next);
        _next += n;
        setg(begin, begin, begin + n);
        return traits_type::to_int_type(*begin);
    }

private:
    const std::size_t _window;
    std::string _in;
    std::string _out;
    std::vector<char> _area;
    std::size_t _next = 0;
};

// A mix of scalars, strings and arrays. The 300-byte string is longer than every window but 4096,
// and the empty string at the end has no body after its length.
void writeEveryKind(BinaryParser& p) {
    const int ints[] = {1, -2, 3};
    const double doubles[] = {0.5, -8.25};
    p.serialize('q');
    p.serialize(std::string("name"));
    p.serialize(-7);
    p.serialize(std::int64_t(1) << 40);
    p.serialize(1.25f);
    p.serialize(-3.5);
    p.serialize(std::string(300, 'x'));
    p.serializeArray(ints, 3);
    p.serializeArray(doubles, 2);
    p.serializeArray("xyz", 3);
    p.serialize(std::string());
}

}  // namespace

TEST(BinaryParser, ItemsAcrossBufferEdgesKeepTheirBytes) {
    for (bool nbo : {true, false}) {
        const Bytes expected = write(nbo, writeEveryKind);
        // Windows near the item sizes: 1 byte, the 2-byte char, the 5-byte int32 and float, the
        // 6-byte array header, the 9-byte int64 and double, and larger areas that hold several
        // items.
        for (std::size_t window : {1u, 2u, 3u, 5u, 6u, 9u, 64u, 4096u}) {
            WindowBuffer out(window);
            std::ostream stream(&out);
            {
                BinaryParser parser(stream, nbo);
                writeEveryKind(parser);
            }
            // Writing through a small put area must give exactly the bytes of a plain
            // ostringstream.
            EXPECT_EQ(expected, bytesOf(out.written())) << window << " " << nbo;

            WindowBuffer in(window, str(expected));
            std::istream source(&in);
            BinaryParser parser(source, nbo);
            char c = 0;
            // empty starts non-empty, to show that reading an empty string clears it.
            std::string name, longText, empty = "old";
            int i = 0;
            std::int64_t l = 0;
            float f = 0;
            double d = 0;
            std::shared_ptr<int> ints;
            std::shared_ptr<double> doubles;
            std::shared_ptr<char> chars;
            int n1 = 0, n2 = 0, n3 = 0;
            parser.deserialize(c);
            parser.deserialize(name);
            parser.deserialize(i);
            parser.deserialize(l);
            parser.deserialize(f);
            parser.deserialize(d);
            parser.deserialize(longText);
            parser.deserializeArray(ints, n1);
            parser.deserializeArray(doubles, n2);
            parser.deserializeArray(chars, n3);
            parser.deserialize(empty);
            EXPECT_EQ('q', c);
            EXPECT_EQ("name", name);
            EXPECT_EQ(-7, i);
            EXPECT_EQ(std::int64_t(1) << 40, l);
            EXPECT_EQ(1.25f, f);
            EXPECT_EQ(-3.5, d);
            EXPECT_EQ(std::string(300, 'x'), longText);
            ASSERT_EQ(3, n1);
            EXPECT_EQ(-2, ints.get()[1]);
            ASSERT_EQ(2, n2);
            EXPECT_EQ(-8.25, doubles.get()[1]);
            ASSERT_EQ(3, n3);
            EXPECT_EQ(0, std::memcmp("xyz", chars.get(), 3));
            EXPECT_EQ("", empty);
            // The reads took every byte and nothing more.
            EXPECT_EQ(std::char_traits<char>::eof(), source.peek()) << window;
        }
    }
}

TEST(BinaryParser, WrongTagLeavesTheStreamJustAfterTheTag) {
    // Whether the item sits whole in the stream's buffer or arrives a byte at
    // a time, a refused tag is the only byte taken.
    const Bytes bytes{2, 0, 0, 0, 7, 0x41};
    for (std::size_t window : {1u, 64u}) {
        WindowBuffer in(window, str(bytes));
        std::istream source(&in);
        BinaryParser parser(source, true);
        char c = 0;
        EXPECT_EQ("Failed char value binary deserialize. Incorrect data type",
                  failureOf([&] { parser.deserialize(c); }));
        std::string s;
        EXPECT_EQ("Failed string value binary deserialize. Incorrect data type",
                  failureOf([&] { parser.deserialize(s); }));
        // Two tags taken, so the next byte is the int's second body byte.
        EXPECT_EQ(0, source.get()) << window;
    }
}
