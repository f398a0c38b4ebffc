#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// Which "Object_detection" calls keep their picture.
enum class RecordMode { Off, Failed, All };

/// The record's settings, from the element `App`/`cam1`/`Record` of the
/// configuration file. A file without the element records failed calls
/// (answered failed or with found 0) into "./Data/Record/", within 500 MB and
/// 2000 calls.
struct RecordSettings {
    RecordMode mode = RecordMode::Failed;
    std::string folder = "./Data/Record/";
    std::uint64_t maxMegabytes = 500;
    std::size_t maxCalls = 2000;

    /// Reads the element; a missing one keeps the defaults silently, a value
    /// that makes no sense keeps its default with one line saying so.
    static RecordSettings Read(const std::string& fileName);
    static const char* ModeName(RecordMode mode);
};
