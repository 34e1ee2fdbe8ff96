#include "commands/entities.h"
#include "commands/group.h"

#include "state/app_state.h"
#include "store/entities.h"
#include "store/search.h"

namespace bml::commands {

namespace {

Result<Json> hits_json(const Result<std::vector<store::SearchHit>>& hits) {
  if (!hits.ok()) return hits.error();
  return store::serialize_search_hits(*hits);
}

Result<Json> entity_put(CommandContext& ctx, const Args& args) {
  // The argument decoder has checked the record's shape (kEntity below): one pass over an
  // embedding of 1,536 numbers is enough.
  return store::put_entity(ctx.state->db, store::entity_input_from_json(args.object("entity")));
}

Result<Json> entity_get(CommandContext& ctx, const Args& args) {
  auto e = store::get_entity(ctx.state->db, args.text("id"));
  if (!e.ok()) return e.error();
  return e->has_value() ? std::move(**e) : Json(nullptr);
}

Result<Json> entity_list(CommandContext& ctx, const Args& args) {
  return store::list_entities(ctx.state->db, args.text("kind"), args.opt_text("parentId"));
}

Result<Json> entity_delete(CommandContext& ctx, const Args& args) {
  auto st = store::delete_entity(ctx.state->db, args.text("id"));
  if (!st.ok()) return st.error();
  return Json(nullptr);
}

Result<Json> entity_count(CommandContext& ctx, const Args& args) {
  auto n = store::count_entities(ctx.state->db, args.text("kind"));
  if (!n.ok()) return n.error();
  return Json(*n);
}

Result<Json> entity_search(CommandContext& ctx, const Args& args) {
  const auto query = store::json_to_f32_vec(args.any("queryVec"));
  return hits_json(
      store::vector_search(ctx.state->db, args.text("kind"), query, args.integer("topK")));
}

Result<Json> entity_search_hybrid(CommandContext& ctx, const Args& args) {
  const auto query = store::json_to_f32_vec(args.any("queryVec"));
  return hits_json(store::hybrid_search(ctx.state->db, args.text("kind"), query,
                                        args.text("queryText"), args.integer("k"),
                                        args.opt_text("parentId")));
}

using namespace decl;

constexpr ArgSpec kEntity[] = {
    {"entity", Object, kReq, store::entity_input_refusal, store::kEntityInputKeys}};
constexpr ArgSpec kId[] = {{"id", Text, kReq}};
constexpr ArgSpec kKindParent[] = {{"kind", Text, kReq}, {"parentId", Text, kOpt}};
constexpr ArgSpec kKind[] = {{"kind", Text, kReq}};
constexpr ArgSpec kSearch[] = {
    {"kind", Text, kReq}, {"queryVec", NumberArray, kReq}, {"topK", Integer, kReq}};
constexpr ArgSpec kHybrid[] = {{"kind", Text, kReq},
                               {"queryVec", NumberArray, kReq},
                               {"queryText", Text, kReq},
                               {"k", Integer, kReq},
                               {"parentId", Text, kOpt}};

constexpr CommandSpec kCommands[] = {
    {"entity_put", kSync, kEntity, kState, entity_put},
    {"entity_get", kSync, kId, kState, entity_get},
    {"entity_list", kSync, kKindParent, kState, entity_list},
    {"entity_delete", kSync, kId, kState, entity_delete},
    {"entity_count", kSync, kKind, kState, entity_count},
    {"entity_search", kSync, kSearch, kState, entity_search},
    {"entity_search_hybrid", kSync, kHybrid, kState, entity_search_hybrid},
};

}  // namespace

std::span<const CommandSpec> entities_commands() {
  return kCommands;
}

}  // namespace bml::commands
