#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/workspace.h"

namespace quillet::platform::linux_desktop {

// Several ways to the frontmost application, asked in order: the first that names one answers,
// and the icon is asked of the one that named it.
class FirstAnswerWorkspace final : public Workspace {
  public:
    explicit FirstAnswerWorkspace(std::vector<std::unique_ptr<Workspace>> ways)
        : m_ways(std::move(ways)) {}

    std::optional<FrontmostApplication> frontmost_application() override {
        for (auto& way : m_ways) {
            if (auto found = way->frontmost_application()) {
                m_answered = way.get();
                m_window = found->window;
                return found;
            }
        }
        m_answered = nullptr;
        return std::nullopt;
    }

    std::optional<std::string> icon_png(const FrontmostApplication& application) override {
        if (!m_answered || application.window != m_window)
            return std::nullopt;
        return m_answered->icon_png(application);
    }

  private:
    std::vector<std::unique_ptr<Workspace>> m_ways;
    Workspace* m_answered = nullptr;
    std::uint64_t m_window = 0;
};

}  // namespace quillet::platform::linux_desktop
