// Helpers shared by the engine suites: writable argument vectors and stderr capture.
#ifndef ENGINE_TEST_SUPPORT_H
#define ENGINE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "debug.h"

// An argument vector whose strings the engine may blank, as a caller's would be.
class ArgVector {
public:
    ArgVector(std::initializer_list<std::string> args) : ArgVector(std::vector<std::string>(args)) {}
    explicit ArgVector(const std::vector<std::string>& args) : original_(args)
    {
        for (const std::string& arg : args)
            storage_.emplace_back(arg.c_str(), arg.c_str() + arg.size() + 1);
        for (std::vector<char>& s : storage_)
            pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }

    int argc() const { return static_cast<int>(storage_.size()); }
    char** argv() { return pointers_.data(); }
    // The argument as the engine left it (stops at the first null character).
    std::string now(size_t i) const { return std::string(storage_[i].data()); }
    const std::string& original(size_t i) const { return original_[i]; }
    // The bytes after the first one must never be touched.
    bool tailIntact(size_t i) const
    {
        return original_[i].empty()
            || 0 == memcmp(storage_[i].data() + 1, original_[i].c_str() + 1, original_[i].size());
    }

private:
    std::vector<std::string> original_;
    std::vector<std::vector<char>> storage_;
    std::vector<char*> pointers_;
};

// Every suite starts at the default threshold and leaves it there.
class DebugLevelGuard : public ::testing::Test {
protected:
    void SetUp() override { debug_level = 0; }
    void TearDown() override { debug_level = 0; }
};

inline bool contains(const std::string& text, const std::string& part)
{
    return std::string::npos != text.find(part);
}

#endif
