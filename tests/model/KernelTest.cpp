/*
 * Tests Kernel and KernelList: binary round trips in both orders of BinaryParser, deep and shallow
 * copies, parameter lookups and setters, the 64-bit sum of value sizes, and validation. It also
 * tests how reading handles cut, damaged and lying input. The round trips check both the fields
 * read back and that the object read writes the same bytes it was read from. mixedKernel supplies
 * every parameter shape at once. HugeValue fakes large sizes without memory, and countItem and
 * kernelHead write hand-made heads with chosen counts. Failures are compared by the exact message
 * of the exception.
 */
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include "model/BinaryParser.h"
#include "model/Kernel.h"
#include "model/KernelList.h"
#include "model/ModuleList.h"
#include "model/ValueByteArray.h"
#include "model/ValueDouble.h"
#include "model/ValueFloatArray.h"
#include "model/ValueInt.h"
#include "model/ValueIntArray.h"
#include "model/ValueString.h"
#include "tests/model/EmptyElementChecks.h"
#include "tests/model/KernelTestUtil.h"

using namespace vexa_server;
using namespace kernel_test;

namespace {

// A kernel with every shape a parameter takes: scalar, array and string
// values, a global value name, and a parameter with nothing.
std::shared_ptr<Kernel> mixedKernel(const std::string& name) {
    // The module type is 2. The scalar below holds the negative value -5, so sign handling shows.
    auto kernel = std::make_shared<Kernel>(name, "mod", "1.0", 2, "adds things");
    auto scalar = std::make_shared<Parameter>("n", 0, DATA_TYPE_INT, PARAMETER_TYPE_INPUT, "count");
    scalar->setValue(std::make_shared<ValueInt>(-5, "n"));
    kernel->addParameter(scalar);

    // 1e30f checks that a large float keeps its exact bits through both byte orders.
    const float floats[] = {0.5f, -2.0f, 1e30f};
    auto array = std::make_shared<Parameter>("xs", 1, DATA_TYPE_FLOAT_ARRAY, PARAMETER_TYPE_INPUT_OUTPUT, "");
    array->setValue(std::make_shared<ValueFloatArray>(floats, 3, "xs"));
    kernel->addParameter(array);

    // This parameter has only a global value name and no value.
    auto global = std::make_shared<Parameter>("table", 2, DATA_TYPE_INT_ARRAY, PARAMETER_TYPE_INPUT, "shared table");
    global->setGlobalValue("lookup");
    kernel->addParameter(global);

    auto text = std::make_shared<Parameter>("label", 3, DATA_TYPE_STRING, PARAMETER_TYPE_INPUT, "");
    text->setValue(std::make_shared<ValueString>("hello", "label"));
    kernel->addParameter(text);

    // "out" never gets a value, so after reading, its getValue() must be empty.
    kernel->addParameter(std::make_shared<Parameter>("out", 4, DATA_TYPE_DOUBLE_ARRAY, PARAMETER_TYPE_OUTPUT, "result"));
    return kernel;
}

// A value that reports a byte size without holding the bytes, to add up
// sizes past 2 GiB without allocating them.
class HugeValue : public Value {
public:
    // Stores only a number, so getSize can report up to 0xFFFFFFFF bytes while holding none.
    explicit HugeValue(std::uint32_t size) : Value(DATA_TYPE_BYTE_ARRAY, "huge"), _size(size) {}
    std::uint32_t getSize() override { return _size; }
    // The copy carries the same reported size, so a kernel copy keeps the sum.
    std::shared_ptr<Value> getCopy() override { return std::make_shared<HugeValue>(_size); }

private:
    const std::uint32_t _size;
};

// The bytes of one int as BinaryParser writes it with its flag true, the flag the tests read back
// with. It serves as a bare count of list elements.
std::string countItem(int count) {
    std::ostringstream out;
    BinaryParser(out, true).serialize(count);
    return out.str();
}

// Writes the texts "k", "", "m" and "1", the int 1 and the given count, with no parameter after
// them, so a count can claim more parameters than follow.
std::string kernelHead(int parameterCount) {
    std::ostringstream out;
    BinaryParser parser(out, true);
    parser.serialize(std::string("k"));
    parser.serialize(std::string());
    parser.serialize(std::string("m"));
    parser.serialize(std::string("1"));
    parser.serialize(1);
    parser.serialize(parameterCount);
    return out.str();
}

}  // namespace

TEST(Kernel, RoundTripsMixedParametersInBothOrders) {
    auto kernel = mixedKernel("k");
    // Each order is written and read with the same flag.
    for (bool nbo : {true, false}) {
        const std::string bytes = bytesOf(*kernel, nbo);
        auto back = readAll<Kernel>(bytes, nbo);
        EXPECT_EQ("k", back->getName());
        EXPECT_EQ("adds things", back->getDescription());
        EXPECT_EQ("mod", back->getModuleName());
        EXPECT_EQ("1.0", back->getModuleVersion());
        EXPECT_EQ(2, back->getModuleType());
        ASSERT_EQ(5u, back->getParameterList().size());
        // getValueData gives untyped memory, which is cast to the type the parameter was given.
        EXPECT_EQ(-5, *static_cast<int*>(back->getParameterByName("n")->getValueData()));
        auto xs = back->getParameterByOrder(1)->getValue();
        ASSERT_TRUE(xs);
        EXPECT_EQ(3, xs->getLength());
        EXPECT_EQ(1e30f, static_cast<float*>(xs->getData())[2]);
        EXPECT_EQ("lookup", back->getParameterByName("table")->getGlobalValueName());
        EXPECT_STREQ("hello", static_cast<char*>(back->getParameterByName("label")->getValueData()));
        EXPECT_FALSE(back->getParameterByName("out")->getValue());
        // Four, because only "n" holds a scalar. The string and the three arrays all count as
        // non-scalar, including "out", which has no value.
        EXPECT_EQ(4u, back->getNonScalarParameterList().size());
        EXPECT_TRUE(back->validate(false));
        // Nothing lost on the way: the copy writes the same bytes.
        EXPECT_EQ(bytes, bytesOf(*back, nbo));
    }
}

TEST(Kernel, NonPositiveParameterCountReadsNoParameter) {
    // Zero, a negative count and INT_MIN all read as no parameters, without failing, even though
    // no bytes follow the count.
    for (int count : {0, -1, -2147483647 - 1}) {
        auto kernel = readAll<Kernel>(kernelHead(count), true);
        EXPECT_TRUE(kernel->getParameterList().empty()) << count;
    }
}

TEST(Kernel, NonScalarListFollowsDataTypes) {
    Kernel kernel("k", "m", "1", 1, "");
    auto scalar = std::make_shared<Parameter>("i", 0, DATA_TYPE_INT, PARAMETER_TYPE_INPUT, "");
    auto array = std::make_shared<Parameter>("a", 1, DATA_TYPE_INT_ARRAY, PARAMETER_TYPE_INPUT, "");
    auto text = std::make_shared<Parameter>("s", 2, DATA_TYPE_STRING, PARAMETER_TYPE_INPUT, "");
    kernel.addParameter(scalar);
    kernel.addParameter(array);
    kernel.addParameter(text);
    // The full list keeps insertion order. The non-scalar list keeps the array and the string in
    // their relative order.
    EXPECT_EQ((std::vector<std::shared_ptr<Parameter>>{scalar, array, text}), kernel.getParameterList());
    EXPECT_EQ((std::vector<std::shared_ptr<Parameter>>{array, text}), kernel.getNonScalarParameterList());

    auto copy = kernel.getCopy();
    ASSERT_EQ(3u, copy->getParameterList().size());
    ASSERT_EQ(2u, copy->getNonScalarParameterList().size());
    // The copy's non-scalar list points at the copy's own parameter object, the same pointer as in
    // its full list, not at the original's.
    EXPECT_EQ(copy->getParameterList()[1], copy->getNonScalarParameterList()[0]);
    EXPECT_EQ("a", copy->getNonScalarParameterList()[0]->getName());
}

TEST(Kernel, CopySharesNoParameterOrBuffer) {
    auto kernel = mixedKernel("k");
    auto copy = kernel->getCopy();
    EXPECT_EQ(bytesOf(*kernel, true), bytesOf(*copy, true));
    for (std::size_t i = 0; i < kernel->getParameterList().size(); ++i) {
        auto& original = kernel->getParameterList()[i];
        auto& copied = copy->getParameterList()[i];
        EXPECT_NE(original, copied);
        // Values are compared only where one exists, since two empty pointers would be equal.
        if (original->getValue()) {
            EXPECT_NE(original->getValue(), copied->getValue());
            EXPECT_NE(original->getValueData(), copied->getValueData());
        }
    }
    // Writing through the copy's float buffer must leave the original's first element at 0.5.
    static_cast<float*>(copy->getParameterByName("xs")->getValueData())[0] = 7.0f;
    EXPECT_EQ(0.5f, static_cast<float*>(kernel->getParameterByName("xs")->getValueData())[0]);
}

TEST(Kernel, LookupsTakeTheFirstMatchOrFail) {
    Kernel kernel("k", "m", "1", 1, "");
    // Both parameters share the name "x" and the order 5. Both lookups return the first one added.
    auto first = std::make_shared<Parameter>("x", 5, DATA_TYPE_INT, PARAMETER_TYPE_INPUT, "");
    auto second = std::make_shared<Parameter>("x", 5, DATA_TYPE_LONG, PARAMETER_TYPE_OUTPUT, "");
    kernel.addParameter(first);
    kernel.addParameter(second);
    EXPECT_EQ(first, kernel.getParameterByName("x"));
    EXPECT_EQ(first, kernel.getParameterByOrder(5));
    // Name lookup is case-sensitive ("X" fails). Order 0 was never given, so it fails too.
    EXPECT_EQ("Failed to find kernel parameter by name", failureOf([&] { kernel.getParameterByName("X"); }));
    EXPECT_EQ("Failed to find kernel parameter by order", failureOf([&] { kernel.getParameterByOrder(0); }));
}

TEST(Kernel, SettersReachTheParameterAndPropagateItsChecks) {
    Kernel kernel("k", "m", "1", 1, "");
    kernel.addParameter(std::make_shared<Parameter>("in", 0, DATA_TYPE_INT, PARAMETER_TYPE_INPUT, ""));
    kernel.addParameter(std::make_shared<Parameter>("out", 1, DATA_TYPE_INT, PARAMETER_TYPE_OUTPUT, ""));

    // Setters are reached by name or by order. Order 1 is "out", which receives 4.
    kernel.setParameterValue("in", std::make_shared<ValueInt>(3, "in"));
    kernel.setParameterValue(1, std::make_shared<ValueInt>(4, "out"));
    kernel.setParameterGlobalValue(0, "g0");
    EXPECT_EQ(4, *static_cast<int*>(kernel.getParameterByName("out")->getValueData()));
    EXPECT_EQ("g0", kernel.getParameterByOrder(0)->getGlobalValueName());
    kernel.setParameterGlobalValue("in", "g1");
    EXPECT_EQ("g1", kernel.getParameterByOrder(0)->getGlobalValueName());

    // A global value on an output parameter is refused by the parameter, and its message passes
    // through unchanged.
    EXPECT_EQ("Failed set global value. Incorrect paramete type",
              failureOf([&] { kernel.setParameterGlobalValue("out", "g"); }));
    // A double value for an int parameter is refused with the parameter's message. An unknown
    // order or name fails with the lookup message before any value is checked.
    EXPECT_EQ("Failed set parameter value. Incorrect value  data type",
              failureOf([&] { kernel.setParameterValue(0, std::make_shared<ValueDouble>(1.0, "in")); }));
    EXPECT_EQ("Failed to find kernel parameter by order",
              failureOf([&] { kernel.setParameterValue(2, std::make_shared<ValueInt>(1, "x")); }));
    EXPECT_EQ("Failed to find kernel parameter by name",
              failureOf([&] { kernel.setParameterGlobalValue("none", "g"); }));
}

TEST(Kernel, ParametersSizeAddsValuesInSixtyFourBits) {
    Kernel kernel("k", "m", "1", 1, "");
    auto d = std::make_shared<Parameter>("d", 0, DATA_TYPE_DOUBLE, PARAMETER_TYPE_INPUT, "");
    d->setValue(std::make_shared<ValueDouble>(1.0, "d"));
    auto a = std::make_shared<Parameter>("a", 1, DATA_TYPE_INT_ARRAY, PARAMETER_TYPE_INPUT, "");
    a->setValue(std::make_shared<ValueIntArray>(10, "a"));
    kernel.addParameter(d);
    kernel.addParameter(a);
    kernel.addParameter(std::make_shared<Parameter>("none", 2, DATA_TYPE_INT, PARAMETER_TYPE_OUTPUT, ""));
    // 48 is the 8-byte double plus ten ints of 4 bytes each (40). The parameter without a value
    // adds nothing.
    EXPECT_EQ(48, kernel.getParametersSize());

    // Two values just under 4 GiB each: a 32-bit sum would wrap.
    Kernel huge("k", "m", "1", 1, "");
    for (int i = 0; i < 2; ++i) {
        auto p = std::make_shared<Parameter>("h", i, DATA_TYPE_BYTE_ARRAY, PARAMETER_TYPE_INPUT, "");
        // 0xFFFFFFF0 is 4294967280. Two of them sum to 8589934560, which would wrap in 32 bits.
        p->setValue(std::make_shared<HugeValue>(0xFFFFFFF0u));
        huge.addParameter(p);
    }
    EXPECT_EQ(std::int64_t(2) * 0xFFFFFFF0u, huge.getParametersSize());
}

TEST(Kernel, ValidationTable) {
    struct Case {
        const char* name;
        std::shared_ptr<Kernel> kernel;
        bool checkValues;
        bool expected;
    };
    // Builds a kernel of the given module type with at most one parameter. A null parameter leaves
    // it empty.
    auto withParameter = [](int moduleType, const std::shared_ptr<Parameter>& parameter) {
        auto kernel = std::make_shared<Kernel>("k", "m", "1", moduleType, "");
        if (parameter) kernel->addParameter(parameter);
        return kernel;
    };
    auto emptyOutput = std::make_shared<Parameter>("o", 0, DATA_TYPE_INT, PARAMETER_TYPE_OUTPUT, "");
    // A data type that validation refuses even for a definition.
    auto unknownType = std::make_shared<Parameter>("u", 0, 12, PARAMETER_TYPE_INPUT, "");
    auto globalInput = std::make_shared<Parameter>("g", 0, DATA_TYPE_INT, PARAMETER_TYPE_INPUT, "");
    globalInput->setGlobalValue("G");

    // An array read as a bare count (presence byte 0) holds zeros and counts as a value.
    std::ostringstream lengthOnly;
    {
        // Hand-writes a parameter's binary form: texts, order 0, a data type byte, the output
        // type, and then the value section. serializeArray with null data writes only the length
        // 4.
        BinaryParser parser(lengthOnly, true);
        parser.serialize(std::string("o"));
        parser.serialize(std::string());
        parser.serialize(0);
        parser.serialize(static_cast<char>(7));
        parser.serialize(static_cast<char>(PARAMETER_TYPE_OUTPUT));
        parser.serialize(std::string());
        parser.serialize(static_cast<char>(1));
        parser.serialize(std::string("o"));
        parser.serializeArray(static_cast<const int*>(nullptr), 4);
    }
    auto zeroFilled = readAll<Parameter>(lengthOnly.str(), true);
    ASSERT_TRUE(zeroFilled->getValue());
    // Reading fills the four elements with zeros: 16 bytes, 4 per element.
    EXPECT_EQ(16u, zeroFilled->getValueSize());

    // checkValues false checks a definition, and true checks a call. Module type 4 passes, while 5
    // and -1 fail. An empty name, module name or module version fails whatever else holds. An
    // output without a value passes only as a definition. A global value name stands in for a
    // value in a call.
    const std::vector<Case> cases = {
        {"plain", withParameter(0, nullptr), false, true},
        {"module type 4", withParameter(4, nullptr), true, true},
        {"module type 5", withParameter(5, nullptr), false, false},
        {"module type -1", withParameter(-1, nullptr), false, false},
        {"empty name", std::make_shared<Kernel>("", "m", "1", 1, "d"), false, false},
        {"empty module name", std::make_shared<Kernel>("k", "", "1", 1, "d"), false, false},
        {"empty module version", std::make_shared<Kernel>("k", "m", "", 1, "d"), false, false},
        {"empty module version, good parameters", [&] {
             auto k = std::make_shared<Kernel>("k", "m", "", 1, "");
             k->addParameter(globalInput);
             return k;
         }(), true, false},
        {"output without value, definition", withParameter(1, emptyOutput), false, true},
        {"output without value, call", withParameter(1, emptyOutput), true, false},
        {"unknown data type, definition", withParameter(1, unknownType), false, false},
        {"global value, call", withParameter(1, globalInput), true, true},
        {"length-only array, call", withParameter(1, zeroFilled), true, true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, c.kernel->validate(c.checkValues)) << c.name;
}

TEST(Kernel, LyingParameterCountFailsOnTheMissingBytes) {
    // Claims 2^31 - 1 parameters and sends one: fails at the second without
    // reserving room for the claimed count.
    Parameter one("p", 0, DATA_TYPE_INT, PARAMETER_TYPE_OUTPUT, "");
    const std::string bytes = kernelHead(2147483647) + bytesOf(one, true);
    // The reader runs out of bytes where the second parameter's name text would begin, so the
    // string reader's message is the one raised.
    EXPECT_EQ("Failed string value binary deserialize. Incorrect data type", readFailure<Kernel>(bytes, true));
}

// The middle kernel has no parameters, so its count of 0 sits between two full kernels.
TEST(KernelList, RoundTripsInBothOrders) {
    KernelList list;
    list.addKernel(mixedKernel("first"));
    list.addKernel(std::make_shared<Kernel>("bare", "sys", "0.1", 0, ""));
    list.addKernel(mixedKernel("third"));
    for (bool nbo : {true, false}) {
        const std::string bytes = bytesOf(list, nbo);
        auto back = readAll<KernelList>(bytes, nbo);
        ASSERT_EQ(3u, back->getKernelList().size());
        EXPECT_EQ("first", back->getKernelList()[0]->getName());
        EXPECT_EQ("bare", back->getKernelList()[1]->getName());
        EXPECT_TRUE(back->getKernelList()[1]->getParameterList().empty());
        EXPECT_EQ("third", back->getKernelList()[2]->getName());
        EXPECT_EQ(bytes, bytesOf(*back, nbo));
    }
    KernelList empty;
    // An empty list writes nothing but a count of 0. A negative count reads as empty, like a zero
    // count.
    EXPECT_EQ(countItem(0), bytesOf(empty, true));
    EXPECT_TRUE(readAll<KernelList>(countItem(0), true)->getKernelList().empty());
    EXPECT_TRUE(readAll<KernelList>(countItem(-7), true)->getKernelList().empty());
}

TEST(KernelList, ValidatesDefinitionsUpToTheFirstFailure) {
    KernelList list;
    // An empty list is valid.
    EXPECT_TRUE(list.validate());
    // Definitions are checked without values.
    auto definition = std::make_shared<Kernel>("k", "m", "1", 3, "");
    definition->addParameter(std::make_shared<Parameter>("o", 0, DATA_TYPE_BYTE_ARRAY, PARAMETER_TYPE_OUTPUT, ""));
    list.addKernel(definition);
    // The output parameter has no value, which a definition allows.
    EXPECT_TRUE(list.validate());
    list.addKernel(std::make_shared<Kernel>("k", "m", "1", 9, ""));
    list.addKernel(definition);
    // The kernel with module type 9 makes the whole list fail, and the valid definition after it
    // does not bring back true.
    EXPECT_FALSE(list.validate());
}

TEST(KernelList, CopySharesTheKernels) {
    KernelList list;
    list.addKernel(mixedKernel("k"));
    // The copy constructor copies the vector of pointers: separate vectors holding the same kernel
    // objects.
    KernelList copy(list);
    copy.addKernel(mixedKernel("other"));
    ASSERT_EQ(1u, list.getKernelList().size());
    EXPECT_EQ(list.getKernelList()[0], copy.getKernelList()[0]);
}

TEST(KernelList, EveryCutOfTheWireFormFails) {
    KernelList list;
    list.addKernel(mixedKernel("a"));
    list.addKernel(mixedKernel("b"));
    for (bool nbo : {true, false}) {
        const std::string bytes = bytesOf(list, nbo);
        // Every strict prefix, from zero bytes up to one byte short, must fail. "no failure" is
        // the text the test treats as a read that succeeded.
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            EXPECT_NE("no failure", readFailure<KernelList>(bytes.substr(0, cut), nbo)) << "cut at " << cut;
        }
    }
}

TEST(KernelList, FlippedBytesGiveAResultOrAClearError) {
    KernelList list;
    list.addKernel(mixedKernel("a"));
    const std::string bytes = bytesOf(list, true);
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        std::string damaged = bytes;
        // XOR with 0xFF changes every bit of one byte at a time.
        damaged[at] = static_cast<char>(damaged[at] ^ 0xFF);
        std::istringstream in(damaged);
        std::shared_ptr<KernelList> read;
        try {
            read = KernelList::deserializeBinary(in, true);
        } catch (const Poco::Exception& e) {
            // The codec's and the objects' own refusals: a plain
            // Poco::Exception with a fixed text, not a stray subclass.
            EXPECT_EQ(typeid(Poco::Exception), typeid(e)) << "byte " << at << ": " << e.displayText();
            EXPECT_EQ(0, e.code()) << "byte " << at;
            // rfind with position 0 returns 0 only when the message starts with "Failed".
            EXPECT_EQ(0u, e.message().rfind("Failed", 0)) << "byte " << at << ": " << e.message();
            continue;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "byte " << at << ": " << typeid(e).name() << ": " << e.what();
            continue;
        }
        // What was accepted writes a form that reads back to the same form.
        ASSERT_TRUE(read) << "byte " << at;
        // A damaged read may hold different names or counts than the original, so stability is
        // checked between the rewrite and its own reread, not against the original bytes.
        const std::string rewritten = bytesOf(*read, true);
        std::istringstream again(rewritten);
        std::shared_ptr<KernelList> reread;
        ASSERT_NO_THROW(reread = KernelList::deserializeBinary(again, true)) << "byte " << at;
        EXPECT_EQ(rewritten, bytesOf(*reread, true)) << "byte " << at;
        EXPECT_EQ(read->getKernelList().size(), reread->getKernelList().size()) << "byte " << at;
    }
}

TEST(KernelList, LyingKernelCountFailsOnTheMissingBytes) {
    Kernel one("k", "m", "1", 1, "");
    // A count of 2^31 - 1 fails on the missing bytes both with one kernel after it and with
    // nothing after it, and the message is the same.
    EXPECT_EQ("Failed string value binary deserialize. Incorrect data type",
              readFailure<KernelList>(countItem(2147483647) + bytesOf(one, true), true));
    EXPECT_EQ("Failed string value binary deserialize. Incorrect data type",
              readFailure<KernelList>(countItem(2147483647), true));
}

TEST(KernelList, EmptyElementsAreRefusedWithAnException) {
    empty_element::expectRefused<Kernel, KernelList, ModuleList, Module>();

    // The JSON forms of a list that holds one anyway fail as a whole.
    KernelList kernels;
    kernels.addKernel(mixedKernel("k"));
    // getKernelList gives the list itself, so push_back places a null element that addKernel does
    // not see.
    kernels.getKernelList().push_back(nullptr);
    ModuleList modules;
    modules.getModules().push_back(nullptr);
    const struct {
        const char* form;
        std::function<void()> run;
    } forms[] = {
        {"kernel list", [&] { kernels.toJSON(); }},
        {"kernel summaries", [&] { kernels.toListJSON(); }},
        {"module list", [&] { modules.toJSON(); }},
    };
    // Each JSON form fails with the same message as a whole, rather than writing a partial list.
    for (const auto& f : forms) EXPECT_EQ("Failed JSON serialize. List item is empty", failureOf(f.run)) << f.form;
}
