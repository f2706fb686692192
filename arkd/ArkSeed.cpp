/*
 * Stores the files of a two-level folder as documents, named by subfolder and file. It stops at
 * the first file that is not a JSON object or cannot be stored, and what was stored before that
 * stays.
 */
#include "ArkSeed.h"

#include <KTJSON.h>
#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "ArkStore.h"

namespace {

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    // A plain file among the app folders cannot be opened as one and gives an empty list.
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            if (ArkStore::validName(e->d_name)) names.emplace_back(e->d_name);
        }
        closedir(d);
    }
    // readdir promises no order; sorting makes each run alike.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

int ArkSeed::load(const std::string& dir, ArkStore& store, std::string* error) {
    // Tried separately because entries cannot tell an unreadable folder from an empty one.
    if (DIR* d = opendir(dir.c_str())) {
        closedir(d);
    } else {
        if (error) *error = "cannot read the seed folder " + dir;
        return -1;
    }
    int stored = 0;
    for (const std::string& app : entries(dir)) {
        for (const std::string& name : entries(dir + "/" + app)) {
            const std::string path = dir + "/" + app + "/" + name;
            std::ifstream in(path, std::ios::binary);
            if (!in) continue;
            std::ostringstream bytes;
            bytes << in.rdbuf();
            std::string parseError;
            if (!KTJSON::parse(bytes.str(), &parseError).isObject()) {
                if (error) *error = path + " is not a JSON object " + parseError;
                return -1;
            }
            const auto result = store.putIfAbsent(app, name, bytes.str(), error);
            if (result == ArkStore::Put::Failed) return -1;
            if (result == ArkStore::Put::Stored) ++stored;
        }
    }
    return stored;
}
