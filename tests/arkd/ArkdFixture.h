// The common ground of the black-box tests: a temporary folder, an arkd
// started in it on a free port, and clients that speak to it. One per test.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ArkdProcess.h"
#include "ArkdTempDir.h"

class ArkdFixture : public ::testing::Test {
  protected:
    // Starts arkd with its data in the temporary folder plus the given flags.
    void startArkd(const std::vector<std::string>& flags = {}) {
        std::vector<std::string> args = {"--data", tmp / "data"};
        args.insert(args.end(), flags.begin(), flags.end());
        std::string error;
        arkd = ArkdProcess::start(args, tmp / "arkd.log", &error);
        ASSERT_TRUE(arkd) << error;
    }

    std::unique_ptr<httplib::Client> client(const std::string& token = "") const {
        auto c = std::make_unique<httplib::Client>(arkd->url());
        c->set_connection_timeout(30);
        c->set_read_timeout(60);
        c->set_write_timeout(60);
        if (!token.empty()) c->set_bearer_token_auth(token);
        return c;
    }

    void writeFile(const std::string& path, const std::string& text) const {
        std::ofstream(path, std::ios::binary) << text;
    }

    static std::string docPath(const std::string& app, const std::string& name) {
        return "/v1/apps/" + app + "/data/" + name;
    }

    ArkdTempDir tmp;
    std::unique_ptr<ArkdProcess> arkd;
};
