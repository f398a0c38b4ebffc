#pragma once

#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "AtomicFile.h"

/// The load, set and save cycle that every reader and writer of the
/// configuration file follows. There is no in-memory copy of the document:
/// each call loads the whole file, and each write saves the whole file.
///
/// Every cycle runs under one process-wide lock, so the main loop's per-frame
/// reads never see a half-written file and two writers never lose each
/// other's change.
class ConfigFile {
public:
    /// Readers of the start-up settings report a missing `cam1` as
    /// "cam not found", everything else as "cam1 not found".
    enum class CamMessage { Cam, Cam1 };

    /// One section of `App`/`cam1`, read only if every section before it was found.
    struct Section {
        const char* element;
        /// Printed (without a line end unless it carries one) when the element is
        /// missing; empty for a silent stop.
        std::string missingMessage;
        std::function<void(const tinyxml2::XMLElement&)> read;
    };

    /// Reads the sections in order; stops at the first missing one after
    /// printing its message. Returns true when every section was found.
    static bool Read(const std::string& fileName, CamMessage camMessage, std::initializer_list<Section> sections);

    /// Loads the file, lets `set` change `App`/`cam1`/element and saves the
    /// whole document back. A missing element prints `missingMessage` and leaves
    /// the file untouched. Returns true when the file was saved.
    static bool Write(const std::string& fileName, CamMessage camMessage, const char* element,
                      const std::string& missingMessage, const std::function<void(tinyxml2::XMLElement&)>& set);

    /// Write's cycle for an optional section: one that is missing is added
    /// to `App`/`cam1` (empty) before `set` fills it.
    static bool WriteAdding(const std::string& fileName, const char* element,
                            const std::function<void(tinyxml2::XMLElement&)>& set);

    /// One section of `App`/`cam1` to change in a write of several.
    struct Change {
        const char* element;
        std::string missingMessage;
        std::function<void(tinyxml2::XMLElement&)> set;
    };
    /// Changes several sections in one save: all of them or, when one is
    /// missing (its message printed) or the save fails, none.
    static bool WriteAll(const std::string& fileName, CamMessage camMessage, std::initializer_list<Change> changes);

    /// Where the configuration file goes among the files stored with it.
    enum class Order { SettingsFirst, SettingsLast };

    /// Write's cycle, with the file stored together with `companions`: files
    /// whose content belongs to these settings (the pictures of a teach). All
    /// of them are staged first; only when every one is staged are they put
    /// in place, the configuration file first or last as `order` says
    /// (AtomicFile::ReplaceAll). The lock is held until all are in place, so
    /// no other cycle's change is lost in between. A missing file or element
    /// prints its message, as Write does, and changes nothing. Returns false
    /// with the file concerned in `failedFile` and the reason in `error`, and
    /// prints nothing more: the caller reports the failure of the whole.
    static bool WriteTogether(const std::string& fileName, CamMessage camMessage, const char* element,
                              const std::string& missingMessage,
                              const std::function<void(tinyxml2::XMLElement&)>& set,
                              const std::vector<AtomicFile::Content>& companions, Order order,
                              std::string& failedFile, std::string& error);

    /// Numbers and booleans are stored through the single-precision setter
    /// ("%.8g"), so 640 stays "640" and true becomes "1".
    static void SetFloat(tinyxml2::XMLElement& element, const char* attribute, float value);
    /// The one integer format ("%d"), used where a value must not pass through float.
    static void SetInt(tinyxml2::XMLElement& element, const char* attribute, int value);
    /// Strings are stored unchanged; the library escapes them as XML requires.
    /// A text that XML cannot hold (see IsXmlText) is not stored: written raw it
    /// would leave a file that no longer loads. Returns whether it was set.
    static bool SetString(tinyxml2::XMLElement& element, const char* attribute, const std::string& value);
    /// True for valid UTF-8 made only of characters XML 1.0 allows: no control
    /// characters other than tab, line feed and carriage return, no surrogates,
    /// no U+FFFE or U+FFFF.
    static bool IsXmlText(const std::string& text);
    /// Copies the attribute into `target` when it exists; otherwise `target` keeps its value.
    static void QueryString(const tinyxml2::XMLElement& element, const char* attribute, std::string& target);

private:
    static tinyxml2::XMLElement* LoadCam(tinyxml2::XMLDocument& doc, const std::string& fileName, CamMessage camMessage);
    /// Loads the file and applies `set` to the element; false (after the
    /// messages) when the file, `App`, `cam1` or the element is missing.
    static bool LoadAndSet(tinyxml2::XMLDocument& doc, const std::string& fileName, CamMessage camMessage,
                           const char* element, const std::string& missingMessage,
                           const std::function<void(tinyxml2::XMLElement&)>& set);
    static std::string Printed(tinyxml2::XMLDocument& doc);
    static bool SaveReplacing(tinyxml2::XMLDocument& doc, const std::string& fileName);

    // Serialises every load and every load-set-save cycle in the process.
    static std::mutex s_mutex;
};
