// The reading settings: the note text's size and face, read with the other
// documents, changed from the menus and the window, and sent at once. A
// failed upload is only logged; the change stays for this run.
#include <algorithm>
#include <cstdio>

#include "KPArk.h"
#include "KPStore.h"
#include "KTCallJob.h"
#include "KTLog.h"
#include "KTNotify.h"
#include "KTWork.h"

int KPStore::fontSize() const {
    const int64_t size = settings_->ktLong("size");
    return std::find(sizes.begin(), sizes.end(), size) != sizes.end() ? int(size) : 12;
}

std::string KPStore::fontFace() const {
    const std::string* face = settings_->ktString("face");
    return face && (*face == "serif" || *face == "mono") ? *face : std::string("sans");
}

void KPStore::setFontSize(int64_t size) {
    if (!settingsLoaded_) return;
    settings_->set("size", size);
    saveSettings();
}

void KPStore::setFontFace(std::string_view face) {
    if (!settingsLoaded_) return;
    settings_->set("face", face);
    saveSettings();
}

void KPStore::saveSettings() {
    Upload upload;
    upload.path = kSettingsPath;
    upload.data = KTJSON::dataWithObject(settings_);
    upload.seq = nextSeq(now_ms());
    const std::shared_ptr<KPStore> self = shared_from_this();
    work().add(KTCallJob::call(self, &KPStore::saveSettingsOnWorker, std::any(std::move(upload)),
                               self, &KPStore::savedSettings));
    // The views change font now, not when the daemon answers.
    if (setup_.notify) setup_.notify->post(KPSettingsChangedNotification, this);
}

std::any KPStore::saveSettingsOnWorker(KTJob& job) {
    const std::optional<KTResponse> answer = sendUpload(job);
    if (!answer) return {};
    if (answer->status() == 200) return std::string("ok");
    job.setError(answered(answer->status()));
    return {};
}

void KPStore::savedSettings(KTJob& job) {
    if (job.result().has_value()) return;
    KTLogf("Kestrel Notes: settings not saved: %s", job.error().value_or("no answer").c_str());
}
