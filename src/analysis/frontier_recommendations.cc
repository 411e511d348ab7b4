// Recommendations: the sweet spot, configurations to drop, a cheaper frontier neighbour,
// near-miss configurations to upgrade, and results that rest on too few trials.

#include "analysis/internal/frontier_recommendations.h"

#include <optional>
#include <string>

#include "common/number_text.h"
#include "common/text_fill.h"

namespace quarvel::detail {

namespace {

// Short accessors: every cost in this file is the cost per successful task, every rate the success
// rate and every name the display name.
double cost(const ModelMetrics& m) { return m.cost_per_successful_task_usd; }
double rate(const ModelMetrics& m) { return m.success_rate; }
const std::string& name(const ModelMetrics& m) { return m.config_name; }

// Runs only when the SLA is met, so the sweet spot is set. The savings compare it with the dearest
// frontier member that has a cost: a sweet spot at $0.02 against one at $0.08 gives (1 - 0.25) *
// 100 = 75, and the text reads "— 75% cheaper than" that member.
void add_sweet_spot(const ParetoResult& result, std::vector<Recommendation>& out) {
  const std::vector<ModelMetrics>& all = result.all_configurations;
  const ModelMetrics& s = all[*result.sweet_spot];
  const ModelMetrics* e = nullptr;  // the most expensive frontier member that has a cost
  for (std::size_t i : result.frontier) {
    if (has_no_cost(all[i])) continue;
    if (e == nullptr || cost(all[i]) > cost(*e)) e = &all[i];
  }
  Recommendation r;
  r.kind = RecommendationKind::SWEET_SPOT;
  std::string fragment;
  // No fragment is added when the dearest member is the sweet spot itself, costs nothing, or the
  // rounded saving is not positive; the estimate then stays unset and its JSON key is left out.
  if (cost(*e) > 0 && e->config_id != s.config_id) {
    const double savings = round_half_up((1 - cost(s) / cost(*e)) * 100);
    if (savings > 0) {
      fragment = fill_text(" — {}% cheaper than {}", {format_js_number(savings), name(*e)});
      r.estimated_cost_savings_percent = savings;
    }
  }
  r.title = fill_text("Recommended: {}", {name(s)});
  r.description = fill_text(
      "{} delivers the best cost efficiency at {}% success rate and ${}/successful task{}.",
      {name(s), format_fixed(rate(s) * 100, 0), format_fixed(cost(s), 4), fragment});
  r.suggested_config_id = s.config_id;
  out.push_back(std::move(r));
}

// One per configuration off the frontier, its description left to be written from its
// dominators (elimination_description) when it is shown: the lists are long for many
// configurations.
void add_eliminations(const FrontierAnalysis& analysis, std::vector<Recommendation>& out,
                      std::vector<std::optional<std::size_t>>& subjects) {
  const std::vector<ModelMetrics>& all = analysis.result.all_configurations;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const ModelMetrics& c = all[i];
    if (c.is_pareto_optimal) continue;
    // The suggestion is the joined list up to its first ", ": the first name, cut where it
    // holds one itself.
    const std::string first = first_dominator_name(analysis, i);
    Recommendation r;
    r.kind = RecommendationKind::ELIMINATE;
    r.title = fill_text("Eliminate Dominated Config: {}", {name(c)});
    r.current_config_id = c.config_id;
    r.suggested_config_id = first.substr(0, first.find(", "));
    out.push_back(std::move(r));
    // subjects grows to the current count of recommendations, padding earlier ones such as the
    // sweet spot with nullopt, so each entry's index matches its recommendation's.
    subjects.resize(out.size());
    subjects.back() = i;
  }
}

// Compares the last two frontier members: a suggestion is made when the last gains at most 3
// points of success rate over the one before but costs at least twice as much per success. With
// 0.92 at $0.10 against 0.90 at $0.04, the gap is 0.02 and the ratio 2.5, so savings are 60% and
// the delta about -2.
void add_downgrade(const ParetoResult& result, std::vector<Recommendation>& out) {
  if (result.frontier.size() < 2) return;
  const std::vector<ModelMetrics>& all = result.all_configurations;
  const ModelMetrics& hi = all[result.frontier.back()];
  const ModelMetrics& lo = all[result.frontier[result.frontier.size() - 2]];
  const double gap = rate(hi) - rate(lo);
  // A zero cost on the cheaper member is replaced by 0.0001 so the ratio stays finite; the cost
  // test then passes for any costlier member at or above 0.0002.
  const double divisor = cost(lo) == 0 ? 0.0001 : cost(lo);
  if (!(gap <= 0.03 && cost(hi) / divisor >= 2)) return;
  const double savings = round_half_up((1 - cost(lo) / cost(hi)) * 100);
  Recommendation r;
  r.kind = RecommendationKind::DOWNGRADE;
  r.title = fill_text("Cost Optimization Opportunity: Switch from {} to {}", {name(hi), name(lo)});
  r.description = fill_text(
      "Switching to {} saves ~{}% on cost-per-successful-task with only a {}% delta in task "
      "success rate.",
      {name(lo), format_js_number(savings), format_fixed(gap * 100, 1)});
  r.current_config_id = hi.config_id;
  r.suggested_config_id = lo.config_id;
  r.estimated_cost_savings_percent = savings;
  // Negative because switching gives up the gap in success rate.
  r.estimated_success_rate_delta_percent = -(gap * 100);
  out.push_back(std::move(r));
}

// Targets every configuration off the frontier whose rate lies in [sla - 0.1, sla): with an SLA of
// 0.9, one at 0.85 gets a suggestion to move to the sweet spot, one at 0.75 does not.
void add_upgrades(const ParetoResult& result, double sla, std::vector<Recommendation>& out) {
  const ModelMetrics& t = result.all_configurations[*result.sweet_spot];
  const double floor_rate = sla + (-0.1);
  for (const ModelMetrics& c : result.all_configurations) {
    if (c.is_pareto_optimal || !(floor_rate <= rate(c) && rate(c) < sla)) continue;
    const double d = rate(t) - rate(c);
    Recommendation r;
    r.kind = RecommendationKind::UPGRADE;
    r.title = fill_text("Upgrade {} to {}", {name(c), name(t)});
    r.description = fill_text(
        "{} achieves {}% success (below {}% SLA). Upgrading to {} gains +{}% success rate and "
        "meets your SLA threshold.",
        {name(c), format_fixed(rate(c) * 100, 0), format_fixed(sla * 100, 0), name(t),
         format_fixed(d * 100, 1)});
    r.current_config_id = c.config_id;
    r.suggested_config_id = t.config_id;
    r.estimated_success_rate_delta_percent = d * 100;
    out.push_back(std::move(r));
  }
}

// One warning per low-sample configuration, frontier members included; it names the configuration
// as both current and suggested, as there is nothing to switch to.
void add_sample_size_warnings(const ParetoResult& result, std::vector<Recommendation>& out) {
  for (const ModelMetrics& c : result.all_configurations) {
    if (c.sample_size_adequacy != SampleSizeAdequacy::PRELIMINARY_LOW_SAMPLE) continue;
    Recommendation r;
    r.kind = RecommendationKind::SAMPLE_SIZE_WARNING;
    r.title = fill_text("Low sample size: {}", {name(c)});
    r.description = fill_text(
        "{} has only {} trials, so its success rate could be as low as {}% (95% lower bound). "
        "Treat recommendations involving it as preliminary; run at least 30 trials per "
        "configuration.",
        {name(c), std::to_string(c.total_trials),
         format_js_number(round_half_up(c.success_rate_wilson_lower * 100))});
    r.current_config_id = c.config_id;
    r.suggested_config_id = c.config_id;
    out.push_back(std::move(r));
  }
}

}  // namespace

// The order of the calls fixes the order of the list: sweet spot, eliminations, downgrade,
// upgrades, sample-size warnings. The sweet spot and the upgrades both need a sweet spot that
// meets the SLA.
void add_frontier_recommendations(FrontierAnalysis& analysis, double sla) {
  const ParetoResult& result = analysis.result;
  std::vector<Recommendation> out;
  std::vector<std::optional<std::size_t>> subjects;
  // Whether a frontier member with a cost meets the SLA: the sweet spot is one exactly then.
  const bool sla_met =
      result.sweet_spot && result.all_configurations[*result.sweet_spot].success_rate >= sla;
  if (sla_met) add_sweet_spot(result, out);
  add_eliminations(analysis, out, subjects);
  add_downgrade(result, out);
  if (sla_met) add_upgrades(result, sla, out);
  add_sample_size_warnings(result, out);
  // Pads subjects with nullopt for the recommendations after the last elimination, so it holds
  // exactly one entry per recommendation.
  subjects.resize(out.size());
  analysis.result.recommendations = std::move(out);
  analysis.elimination_subjects = std::move(subjects);
}

// Names are joined with ", " inside brackets: ["A", "B"] gives "X is mathematically dominated by
// [A, B]. ..."; an empty span gives "[]".
std::string elimination_description(std::string_view name,
                                    std::span<const std::string> dominators) {
  std::string joined;
  for (std::size_t i = 0; i < dominators.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += dominators[i];
  }
  return fill_text(
      "{} is mathematically dominated by [{}]. You are paying more per successful task for "
      "lower or identical reliability.",
      {name, joined});
}

}  // namespace quarvel::detail
