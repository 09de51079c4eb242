#include "models/graph_tails.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "models/model_calls.hpp"
#include "models/model_loader.hpp"
#include "quavora/common/log.hpp"
#include "quavora/common/named_thread.hpp"

namespace quavora::engine {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;


bool holds(std::span<const TailShape> shapes, TailShape shape) {
  return std::find(shapes.begin(), shapes.end(), shape) != shapes.end();
}

bool is_loaded(const CoreMlModels& models, TailShape shape) {
  return std::any_of(models.tails.begin(), models.tails.end(),
                     [&](const GraphTail& tail) { return tail.shape == shape; });
}

std::string load_times(const LoadedTail& loaded) {
  return whole_ms(loaded.load_ms) + "+" + whole_ms(loaded.first_call_ms) + " ms";
}

// Conditions the new tail like the others, logs it and adds it to the set.
std::expected<void, std::string> install_tail(CoreMlModels& models, TailShape shape, LoadedTail loaded,
                                              const std::string& timing) {
  GraphTail tail{shape, std::move(loaded.model.inputs), std::move(loaded.model.model)};
  if (models.conditioning) {
    const std::span<const float> values[] = {models.conditioning->first, models.conditioning->second};
    for (std::size_t i = 0; i < 2; ++i) {
      const std::size_t position = i + 1;  // speaker_condition, frame_condition
      if (position >= tail.inputs.size() || !tail.inputs[position].second)
        return std::unexpected(std::string("Core ML input has the wrong type or size"));
      if (auto written = write_input(*tail.inputs[position].second, values[i]); !written)
        return std::unexpected(written.error());
    }
  }
  log::line("loaded the " + std::string(tail_function_name(shape)) + " tail in " + timing);
  models.tails.push_back(std::move(tail));
  return {};
}

std::expected<void, std::string> load_here(CoreMlModels& models, TailShape shape) {
  const auto start = Clock::now();
  auto loaded = load_tail_function(models.stream_model_path, models.available_tails, shape, models.cache_directory);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const std::string timing = load_times(*loaded) + ", waited " + whole_ms(ms_since(start)) + " ms";
  return install_tail(models, shape, std::move(*loaded), timing);
}

}  // namespace

TailLoadResult load_tail_function(const fs::path& stream_model_path, std::span<const TailShape> available,
                                  TailShape shape, const std::optional<fs::path>& cache_directory) {
  const std::string name(tail_function_name(shape));
  if (name == "unknown" || !holds(available, shape))
    return std::unexpected("The Core ML stream graph has no " + format_tail_shape(shape) + " tail.");
  auto loaded = load_mlmodel(stream_model_path, name, tail_inputs(shape), "tail", cache_directory);
  if (!loaded) return std::unexpected("Core ML could not load the " + name + " tail: " + loaded.error());
  return LoadedTail{std::move(loaded->model), loaded->load_ms, loaded->first_call_ms};
}

void run_tail_load(const fs::path& stream_model_path, const std::vector<TailShape>& available, TailShape shape,
                   const std::optional<fs::path>& cache_directory, Sender<TailLoadResult> result) {
  // Nobody receiving any more: the result (and its model) is dropped here.
  (void)result.send(load_tail_function(stream_model_path, available, shape, cache_directory));
}

bool load_graph_tail(CoreMlModels& models, TailShape shape) {
  if (is_loaded(models, shape)) return true;
  if (holds(models.failed_tails, shape)) return false;
  const std::string name(tail_function_name(shape));

  if (!models.pending_tail) {
    log::line("loading the " + name + " tail on its own thread");
    auto [sender, receiver] = make_channel<TailLoadResult>(1);
    auto thread = NamedThread::spawn(
        kTailLoadThreadName, [path = models.stream_model_path, available = models.available_tails, shape,
                              cache = models.cache_directory, sender = std::move(sender)]() mutable {
          run_tail_load(path, available, shape, cache, std::move(sender));
        });
    // A thread that could not start dropped its sender: the next poll finds the channel closed.
    if (thread) thread->detach();
    models.pending_tail = PendingTail{std::move(receiver), shape};
    return false;
  }
  if (models.pending_tail->shape != shape) return false;

  auto received = models.pending_tail->result.try_recv();
  if (!received && received.error() == RecvError::empty) return false;
  models.pending_tail.reset();

  std::expected<void, std::string> installed;
  if (!received)
    installed = std::unexpected(std::string("the loading thread stopped"));
  else if (!*received)
    installed = std::unexpected(std::move(received->error()));
  else {
    const std::string timing = load_times(**received) + " on its own thread";
    installed = install_tail(models, shape, std::move(**received), timing);
  }
  if (installed) return true;
  log::line(installed.error() + "; Live stays on the smaller tail");
  models.failed_tails.push_back(shape);
  return false;
}

std::expected<void, std::string> wait_for_tail(CoreMlModels& models, TailShape shape) {
  if (is_loaded(models, shape)) return {};
  if (!models.pending_tail || models.pending_tail->shape != shape) return load_here(models, shape);

  Receiver<TailLoadResult> pending = std::move(models.pending_tail->result);
  models.pending_tail.reset();
  const auto start = Clock::now();
  auto received = pending.recv();
  const double waited = ms_since(start);
  if (!received) return std::unexpected(std::string("the tail's loading thread stopped"));
  if (!*received) return std::unexpected(std::move(received->error()));
  const std::string timing = load_times(**received) + ", waited " + whole_ms(waited) + " ms";
  return install_tail(models, shape, std::move(**received), timing);
}

}  // namespace quavora::engine
