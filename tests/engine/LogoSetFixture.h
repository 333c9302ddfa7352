/*
 * Gives tests a TZorvelin already loaded on a temporary machine, plus helpers that read the live
 * entries of a slot. Each test starts with no command-line arguments, and the clock source is
 * cleared afterwards so that one test's clock cannot reach the next.
 */
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Zorvelin_Main.h"
#include "platform/rtl/Runtime.h"
#include "support/TempMachine.h"

// A logo set initialised on a fresh machine: default settings, C:\ and C:\WINDOWS.
class LogoSetFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        SetArguments({});
        logoSet.Init();
    }
    void TearDown() override { platform::SetClockSource({}); }

    Logo_sys& slot(std::size_t index) { return *logoSet.LogoRefs[index]; }

    // Makes the program's command line the given arguments (after the program's name).
    static void SetArguments(const std::vector<std::string>& arguments) {
        // Static because argv points into these strings: they outlive the call and stay valid
        // until the next call replaces them.
        static std::vector<std::string> storage;
        storage.assign({"zorvelin"});
        storage.insert(storage.end(), arguments.begin(), arguments.end());
        std::vector<const char*> argv;
        for (const std::string& argument : storage)
            argv.push_back(argument.c_str());
        platform::SetCommandLine(static_cast<int>(argv.size()), argv.data());
    }

    static std::vector<std::string> LiveDirs(const Logo_sys& slot) {
        return {slot.Dirs.begin(), slot.Dirs.begin() + slot.DirCount};
    }
    static std::vector<std::string> LiveFiles(const Logo_sys& slot) {
        return {slot.Files.begin(), slot.Files.begin() + slot.FileCount};
    }

    // Declared before logoSet, so the machine exists first and is destroyed last.
    testing_support::TempMachine machine;
    TZorvelin logoSet;
};
