#include "shell/load_recovery.hpp"

#include <algorithm>
#include <utility>

#include "support/url.hpp"

namespace vantle::shell {
namespace {

// `address` is `page`, or `page` with a query (when `any_query`) or a fragment.
bool is_page(std::string_view address, std::string_view page, bool any_query) {
  if (page.empty() || !address.starts_with(page))
    return false;
  const std::string_view rest = address.substr(page.size());
  return rest.empty() || rest.front() == '#' || (any_query && rest.front() == '?');
}

}  // namespace

MainFrame::MainFrame(std::string start_page, std::string offline_page, std::string app_origin,
                     Clock clock)
    : start_page_(std::move(start_page)),
      offline_page_(std::move(offline_page)),
      app_origin_(std::move(app_origin)),
      clock_(std::move(clock)) {}

bool MainFrame::is_loader_page(std::string_view address) const {
  return is_page(address, start_page_, true);
}

bool MainFrame::is_offline_page(std::string_view address) const {
  return offline_page_.empty() ? false : is_page(address, offline_page_, false);
}

bool MainFrame::is_app(std::string_view address) const {
  if (app_origin_.empty())
    return false;
  auto url = support::Url::parse(address);
  return url && url->origin() == app_origin_;
}

void MainFrame::forget_old(TimePoint now) {
  const auto old = [&](TimePoint t) { return now - t >= WINDOW; };
  for (auto it = taken_.begin(); it != taken_.end();) {
    Taken& taken = it->second;
    while (!taken.returns.empty() && old(taken.returns.front()))
      taken.returns.pop_front();
    if (taken.start_page && old(*taken.start_page))
      taken.start_page.reset();
    it = taken.returns.empty() && !taken.start_page ? taken_.erase(it) : std::next(it);
  }
  while (!handovers_.empty() && old(handovers_.front()))
    handovers_.pop_front();
  while (!all_.empty() && old(all_.front()))
    all_.pop_front();
}

LoadStep MainFrame::load(LoadStep step) {
  own_pending_ = true;
  handover_until_.reset();
  retry_at_.reset();
  // Whatever becomes of it (a process killed before it commits, a failure WebKit reports as
  // a cancellation), a load of the window's own that never commits gives way to the
  // offline view.
  if (step.kind == LoadStep::Kind::Address && !is_loader_page(step.address))
    commit_until_ = clock_() + HANDOVER_TIMEOUT;
  else if (step.kind != LoadStep::Kind::Blank)
    commit_until_ = clock_() + OFFLINE_RETRY;
  if (step.kind == LoadStep::Kind::Offline) {
    last_offline_ = clock_();
    offline_unshown_ = true;
  }
  return step;
}

LoadStep MainFrame::offline() {
  const auto now = clock_();
  // An offline view that never showed is not loaded again at once: its page cannot run,
  // and the window tries it again on the view's own pace.
  if (offline_unshown_ && last_offline_ && now - *last_offline_ < OFFLINE_RETRY) {
    handover_until_.reset();
    retry_at_ = *last_offline_ + OFFLINE_RETRY;
    return {};
  }
  return load(LoadStep::of(LoadStep::Kind::Offline));
}

LoadStep MainFrame::begin(bool filter_pending) {
  if (!filter_pending)
    return load(LoadStep::of(LoadStep::Kind::StartPage));
  own_blank_ = true;
  return load(LoadStep::of(LoadStep::Kind::Blank));
}

LoadStep MainFrame::filter_ready() {
  // The empty page stays the window's own until it commits: its commit may still come.
  return load(LoadStep::of(LoadStep::Kind::StartPage));
}

LoadStep MainFrame::recover(std::string address) {
  if (address.empty())
    address = start_page_;
  const auto now = clock_();
  forget_old(now);
  Taken& taken = taken_[address];
  if (static_cast<int>(taken.returns.size()) < RETURNS_PER_ADDRESS && total_left()) {
    taken.returns.push_back(now);
    all_.push_back(now);
    if (is_offline_page(address))
      return load(LoadStep::of(LoadStep::Kind::Offline));
    return load(LoadStep::of(LoadStep::Kind::Address, address));
  }
  if (is_offline_page(address)) {
    // The offline view itself cannot run: the window keeps its timer.
    handover_until_.reset();
    retry_at_ = now + OFFLINE_RETRY;
    return {};
  }
  if (!is_loader_page(address) && !taken.start_page && total_left()) {
    taken.start_page = now;
    all_.push_back(now);
    return load(LoadStep::of(LoadStep::Kind::StartPage));
  }
  return offline();
}

LoadStep MainFrame::started() {
  provisional_ = true;
  last_redirect_.reset();
  if (std::exchange(own_pending_, false)) {
    own_load_ = true;
    return {};
  }
  own_load_ = false;
  // A load the loader page starts is its hand-over to the application: it starts no other.
  if (!is_loader_page(shown_))
    return {};
  const auto now = clock_();
  forget_old(now);
  if (is_offline_page(shown_)) {
    // The offline view's retry: the one load left past the budget, paced by its timer.
    handover_until_ = now + HANDOVER_TIMEOUT;
    return {};
  }
  if (static_cast<int>(handovers_.size()) < HANDOVERS && total_left()) {
    handovers_.push_back(now);
    all_.push_back(now);
    handover_until_ = now + HANDOVER_TIMEOUT;
    return {};
  }
  return offline();
}

void MainFrame::redirected(std::string_view address) {
  last_redirect_ = std::string(address);
}

LoadStep MainFrame::committed(std::string_view address, unsigned status) {
  provisional_ = false;
  own_pending_ = false;
  own_load_ = false;
  live_ = true;
  retry_at_.reset();
  commit_until_.reset();
  const bool handover = handover_until_.has_value();
  handover_until_.reset();
  auto url = support::Url::parse(address);
  const std::string scheme = url ? url->scheme() : std::string();
  if (scheme == "about") {
    // An empty document the window did not load itself (a frame's target=_top link, a
    // page's own navigation) is never left on screen.
    if (std::exchange(own_blank_, false))
      return {};
    return handover ? offline() : recover(shown_);
  }
  own_blank_ = false;
  // A web document with no response of its own, or with a redirect's, is one WebKit put in
  // place of a redirect it did not follow.
  const bool web = scheme == "http" || scheme == "https";
  if (web && (status == 0 || (status >= 300 && status < 400 && status != 304)))
    return handover ? offline() : recover(shown_);
  // A gateway's answer in place of the application's page.
  if (is_app(address) && status >= 502 && status <= 504)
    return offline();
  if (is_offline_page(address))
    offline_unshown_ = false;
  shown_ = std::string(address);
  return {};
}

void MainFrame::finished() {
  provisional_ = false;
}

LoadStep MainFrame::failed(std::string_view address, LoadFailure failure) {
  provisional_ = false;
  const bool own = std::exchange(own_load_, false);
  const auto redirect = std::exchange(last_redirect_, std::nullopt);
  // A cancelled load has another in its place; a refusal of the window's policy was
  // judged when it was made.
  if (failure == LoadFailure::Cancelled)
    return {};
  LoadStep step;
  // An empty page's failure is none of the hand-over's: a redirect there commits an empty
  // page under the address that redirected, which its commit shows.
  if (handover_until_ && !address.starts_with("about:")) {
    step = offline();
  } else if (own && is_loader_page(address) && failure != LoadFailure::PolicyChanged) {
    // The window's own page did not load: it tries again on the offline view's pace.
    retry_at_ = clock_() + OFFLINE_RETRY;
  } else if (is_app(address) && failure == LoadFailure::Network) {
    // The application's own address that the network did not deliver: the offline view,
    // which tries again by itself, rather than a spinner that waits for nothing.
    step = offline();
  }
  if (failure != LoadFailure::PolicyChanged) {
    step.judge = std::string(address);
    if (failure == LoadFailure::ContentFilter && redirect)
      step.judge_redirect = redirect;
  }
  return step;
}

LoadStep MainFrame::process_ended(ProcessEnd) {
  provisional_ = false;
  own_pending_ = false;
  own_load_ = false;
  last_redirect_.reset();
  live_ = false;
  if (handover_until_)
    return offline();
  return recover(shown_);
}

LoadStep MainFrame::navigate(std::string_view address) {
  return recover(std::string(address));
}

LoadStep MainFrame::shown() {
  // Put on screen with no page that runs: the offline view at once.
  if (retry_at_ || (!live_ && !provisional_ && !own_pending_))
    return load(LoadStep::of(LoadStep::Kind::Offline));
  return {};
}

LoadStep MainFrame::timer_fired() {
  const auto now = clock_();
  if (handover_until_ && now >= *handover_until_) {
    handover_until_.reset();
    return offline();
  }
  if ((retry_at_ && now >= *retry_at_) || (commit_until_ && now >= *commit_until_)) {
    commit_until_.reset();
    return load(LoadStep::of(LoadStep::Kind::Offline));
  }
  return {};
}

std::optional<MainFrame::TimePoint> MainFrame::wake_at() const {
  std::optional<TimePoint> wake;
  for (const auto& at : {handover_until_, retry_at_, commit_until_})
    if (at && (!wake || *at < *wake))
      wake = at;
  return wake;
}

}  // namespace vantle::shell
