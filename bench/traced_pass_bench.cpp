// The traced passes of the two ray-tracing kinds at 320×180 and 640×360 on
// the benchmark scene, at five cameras along its main sequence, on the first Vulkan device
// (lavapipe on CI machines), each against the least raw-Vulkan ray-query
// program that traces as many rays of its sort over the same geometry. The
// engine's time is the GPU time of the pass's kernel scopes in frames the
// program composes with the kind's preset and defaults (kind 0 traces inline,
// kind 1 by the ray-tracing pipeline), read from the timestamp pair the
// program times every dispatch with. The peer has a device of its own: a
// bottom-level structure per distinct mesh and level of detail, and a
// top-level structure over every instance of the world, each at the level the
// world's designation picks for it, as the world's top level holds them, and
// in the same spatial order (along the Morton curve through the instances'
// box centres). The peer is built from the last timed frame (the world's
// top-level records, designated levels and node transforms are read before
// any other frame is composed), once a camera and again when a later case's
// frame holds another top level (`peer_rebuilt`): the bench fails a case
// whose peer's top level holds another node, another level of one or one
// placed elsewhere than the world's or with another mask in that frame
// (`top_level_differences`). Its
// rays start where the camera sees a surface, on a grid of the pass's trace
// extent as the frame's own textures of that extent give it (the water left
// out, as the frame draws it apart from its main view): shadow rays
// towards the sun that stop at the first hit (none from a surface facing
// away from it, as the shadow pass traces none) and meet the instances the
// engine's sun-visibility rays meet (every one but the water's; each peer
// instance carries the world's mask), mirror rays and
// cosine-distributed diffuse rays to the closest hit, one ray query each,
// timed with a timestamp pair around the one dispatch. The irradiance
// cache's rays leave from its entries, not from the view: from the origin of
// each entry the frame traced (read back from the cache's buffers) the peer
// traces as many rays of the uniform sphere as the entry's diffuse rays, or
// as its validation rays re-trace of them, as far as the cache's quality
// reaches. Counters: `engine_ms`, `peer_ms`, `over_peer` (the engine's time
// over the peer's; 1 is as cheap as the peer), the peer's `grid_points` (at
// most one ray each), `peer_rays` (the rays its last dispatch traced),
// `peer_hit_share`, `peer_instances` and `peer_triangles` (of its top level);
// `engine_rays` where the frame tells them (the reflection rays, from the
// texels of the hit-distance texture with a ray, with `engine_hit_share`;
// the cache's rays, from its records) and `engine_instances`, the world's
// top-level instances with a bottom level. Second ratios, each labelled and
// each against a peer matched to one part of the engine's work per ray: for
// the shadow passes `opaque_over_peer` (`opaque_engine_ms` over
// `opaque_peer_ms`), both sides without their cut-out test (the engine with
// its shadows' opaque-rays toggle on, the peer's shadow rays opaque), and
// `engine_cut_out_ms` and `peer_cut_out_ms`, what each side's test costs (its
// time with the test less its time without); for the other passes
// `over_matched_peer` (`engine_ms` over `matched_peer_ms`), against a peer
// whose rays also read their hit's triangle (its corners through its
// indices) and, where the engine's rays test the candidates on cut-out
// triangles (all but the reflection rays), test them too. For the shadow
// and diffuse GI passes also `over_textured_peer` (`engine_ms` over
// `textured_peer_ms`), against the floor above (the plain shadow rays, the
// diffuse GI rays' matched floor) whose cut-out test is the engine's: each
// candidate on a cut-out level is tested by its triangle's part, a cut-out
// part by its material's colour map (its finest level, read back from the
// engine, `peer_cut_out_maps` of them with the white one of the parts
// without a map), alpha factor and cutoff at the texture coordinates the
// corners' first ones interpolate to (`peer_textured_parts` level parts so
// tested), and a ray goes on through a clear texel; its rays start where the
// camera sees a surface through the clear texels so, as the engine's do (the
// other floors' where the camera sees the first triangle); for the shadows also
// `textured_peer_cut_out_ms`, its time less the opaque floor's. For the
// cache's passes the headline is `over_working_peer` (`engine_ms` over
// `working_peer_ms`), against the floor that does their work per ray and no
// more: the textured floor's rays from the cache's origins (at most 16
// cut-out candidates tested by their maps), whose hits read what the cache's
// kernels read at theirs (the surface, the part's material record and colour
// map, the entry of the hit's cell by a plain read and the light its
// harmonics hold, as `over_material_peer`'s floor does but for its vote and
// claim) and trace the shadow ray the hit's light choice asks for, and no
// other, stopping at its first hit with its candidates tested the same way
// (`working_peer_shadow_rays`, `working_peer_blocked_shadow_rays`). The
// engine's cache kernels keep no record of their shadow rays; with no
// emitter list they trace one from each hit whose vertex normal, turned to
// the ray's side, faces the sun, and the case fails where the working
// floor's count lies more than `kCacheShadowRayShareTolerance` of its hits
// from the count of its hits whose triangle faces the sun
// (`shadowed_peer_shadow_rays`; `working_peer_shadow_rays_apart`), or, with
// emitters, below it, or where none of its shadow rays is blocked. Labelled
// beside it: `over_textured_peer`, against the matched floor (rays testing
// cut-out candidates and reading the hit's triangle) with that cut-out test
// and no hit work, and `over_shadowed_peer` (`engine_ms` over
// `shadowed_peer_ms`), against that floor tracing a shadow ray towards the
// sun from every hit whose triangle faces it, with no material or cache
// read (`shadowed_peer_blocked_hits` blocked; the case fails where none
// is). The case
// fails where no map was bound, where the textured floor let no ray through
// a clear texel (its shadow rays blocked no less often than the untextured
// floor's, its diffuse GI rays hitting no less often, from the same
// points: `see_through_peer_blocked_share`), and, for the
// shadows, where the share of the grid's pixels the sun does not reach
// (`textured_peer_blocked_share`, hits and surfaces facing away) differs
// from the engine's (`engine_blocked_share`, from its shadow mask) by more
// than `kBlockedShareTolerance` (`peer_blocked_share` is the untextured
// floor's). For the
// reflection and diffuse GI passes also `over_shading_peer` (`engine_ms`
// over `shading_peer_ms`), against a peer whose hits are stored as the
// reflection kernels store theirs (the hit triangle's part, its vertex
// normals carried to world space, its texture coordinates and tangent frame,
// a normal map of the peer's own, 1024 × 1024 RGBA8, sampled at its finest
// level, the bent normal, and the four values written): the whole of the
// reflection rays' hit work and, for the diffuse GI rays (whose cut-out
// candidates it tests too), their surface and one map read, not the cache's
// entry, the emission or the light sampling. The case fails where a shaded
// hit stored no part, normal or texture coordinates. For the reflection
// passes, `same_rays` (the engine's reflection rays of the next frame, from
// the origins of its hit-distance texture in the directions of "Reflection
// Directions"), `same_rays_hit_share`, and `over_same_rays_peer` and
// `over_same_rays_shading_peer` (`engine_ms` over `same_rays_peer_ms` and
// `same_rays_shading_peer_ms`), against the peer tracing exactly those rays,
// on the grid of their texels, plain and with the hit work above; the case
// fails where the peer traced another number of them. For the diffuse GI
// passes also `over_material_peer` (`engine_ms` over `material_peer_ms`),
// against the textured floor tracing the engine's own diffuse rays of the
// next frame (read back as the frame's preparation wrote them, before its
// trace wrote the results over them) over that frame's world (its levels,
// placements and the wind's copies as its refits took them), whose hits
// also do what the engine's diffuse GI kernels do at theirs: the surface
// (the vertex normal carried to world space, the texture coordinates), the
// part's material record (the engine's
// own records, read back, its colour maps among the peer's maps), its
// emission and top layer's colour times that map at the hit, the
// irradiance cache's entry of the hit's cell in a copy of the frame's cache
// (the finest level holding the lifted point, a vote, a claim where the cell
// has none, the placement key while the entry is placed, the light its
// harmonics hold), the light for the next-event ray (the sun or an emitter
// of the frame's list drawn by area times luminance, each taken by its
// share of the light the hit would receive unshadowed) and the same eleven
// words a ray written (`peer_material_parts` level parts named by their
// material, `peer_emitters` emitters drawn from). The case fails where the
// floor was given another ray than the engine's, where it finds another hit
// (a hit where the engine missed, a miss, another distance) for more than
// `kOtherHitShareTolerance` of them (`material_peer_other_hit_share`), where the
// shares of the hits asking for a shadow ray (`engine_shadow_ray_share`,
// `material_peer_shadow_ray_share`, the engine's from its rays' buffers) lie
// more than `kShadowRayShareTolerance` apart, or where the floor's hits bring
// back light (`material_peer_lit_share`) less than `kLitShareAtLeast` times as
// often as the engine's (`engine_lit_share`).
//
// Measured on lavapipe, 320×180, 2026-12-29 (engine ms / peer ms =
// `over_peer`). Kind 0: shadow 0.94 / 107 = 0.009, reflection 1.33 / 77.9 =
// 0.017, diffuse GI 23.0 / 85.9 = 0.27, cache diffuse 1.04 / 35.1 = 0.030,
// cache validation 1.10 / 37.3 = 0.029. Kind 1: shadow 29.1 / 135 = 0.21,
// reflection 25.3 / 71.4 = 0.35, diffuse GI 20.4 / 68.3 = 0.30, cache diffuse
// 191 / 27.9 = 6.9, cache validation 213 / 36.3 = 5.9. Both sides traced as
// many rays (reflection 9869 and 9923 engine rays against 10036 and 9978;
// cache 6296, 6188, 6264 and 6144 from the same origins). The cache's
// pipeline passes launch a ray-generation invocation for every possible ray
// (4 × 65535) of which about 2.4 % trace; on lavapipe each launch costs about
// 0.7 µs even when it returns at once, where the inline kernels' idle
// threads cost nothing. The peer's ray queries are 30 to 150 times slower per
// ray than the inline kernels' over the same rays (the cache's, from the same
// origins), though both top levels hold the same 27894 active instances and
// their reflection rays hit about as often (0.63 engine, 0.75 peer): the
// peer's structures are slower to trace than the world's for a reason not
// yet found, so ratios below 1 do not yet show the engine within its goal.
//
// After the cache's ray passes launched only the rays of its traced entries
// (one group lists them and writes both forms' launch sizes; the passes
// launch indirectly), measured on lavapipe, 320×180, 2026-12-30, with
// `build/release/bench/traced_pass_bench --benchmark_filter='BM_TracedPass/[01]/[34]'`
// and a fresh MESA_SHADER_CACHE_DIR: kind 1 cache diffuse 21.0 / 30.8 = 0.68 (was 6.9),
// cache validation 12.3 / 30.1 = 0.41 (was 5.9); kind 0 cache diffuse
// 10.5 / 30.9 = 0.34, cache validation 11.2 / 33.0 = 0.34, over 6316, 6236,
// 6248 and 6224 rays. The listing pass is not in these figures (its kernel
// is "list-traced-cache-entries").
//
// Why kind 0's cache passes went from 1.04 to 10.5 ms (lavapipe, 320×180,
// 2026-12-30, engine ms of kind 0's cache diffuse rays over the same 6296
// rays): the listing's packed launch (99 groups of 64 for lavapipe's 32
// threads) is the cheapest form, not a slow one. The same kernel launched
// indirectly with one live ray per group (6296 groups) took 49.9 ms, and
// with the earlier layout (4 × 65535 threads in 4096 groups, each traced
// entry's rays in place) 223 ms; the peer's own rays took 44 ms packed, 164
// ms one live ray in 8 and 171 ms one in 64. The build before the listing
// gave 1.33 ms again: a timing fault, not a cost. lavapipe takes a timestamp
// only when it next flushes its queued work (once a render target has been
// bound), and a barrier flushes. The shipped parallel encoders put no
// barrier before a dispatch that follows another in the encoder, so such a
// dispatch ran before its scope's first timestamp was taken and the scope
// read about nothing; the replay puts one before an encoder's first indirect
// launch, so the listing's launches are timed. Kind 0's plain dispatches
// read low for the same reason, and so the notes above that idle inline
// threads cost nothing and that the peer is 30 to 150 times slower per ray
// rest on figures that were not the passes' cost. The third argument 1
// ("serial encoders") records with a barrier before every dispatch, which on
// lavapipe changes only when the timestamps are taken. Since then the Vulkan
// back end follows each timestamp on lavapipe with a copy of its value that
// waits for it (`TimestampWriter`), so the shipped encoders' scopes hold
// their own work too; the shipped-encoder figures below were taken before.
//
// Kind 0 on lavapipe, 320×180, 2026-12-30, with
// `build/release/bench/traced_pass_bench --benchmark_filter='BM_TracedPass/0/'`
// (engine ms / peer ms = `over_peer`), shipped encoders, then serial ones:
// shadow 1.15 / 146 = 0.008, then 32.0 / 154 = 0.21; reflection 1.30 / 75.3
// = 0.017, then 24.0 / 81.5 = 0.29 (9854 and 9806 engine rays against 9984
// for the peer); diffuse GI 21.4 / 81.1 = 0.26, then 23.5 / 85.2 = 0.28; cache
// diffuse 17.5 / 43.5 = 0.40, then 22.6 / 43.8 = 0.52; cache validation 16.1 /
// 45.7 = 0.35, then 16.4 / 32.9 = 0.50. With barriers kind 0's shadow and
// reflection passes cost what kind 1's did (29.1 and 25.3 ms): the inline
// forms trace their rays. The peer does the engine's work: its instances
// take the levels the world's kernel designated (read from the "Node
// Selected LOD Buffer"; the CPU's rule picks another level for 1 of the
// 27894 instances), so both top levels hold the same bottom levels (18.7
// million triangles in the peer's), every part record's first vertex is 0
// and every index lies inside its mesh, and its rays are as many, from the
// same points (the cache's) or the same grid, with the same flags (opaque;
// shadow rays end at the first hit). Its ray queries are still about three
// times slower than the inline kernels' over the same cache rays, a
// difference these checks do not explain; a ratio below 1 says the engine is
// within its goal only as far as the peer is a fair floor.
//
// Measured on lavapipe, 320×180, 2026-12-31, with a fresh
// MESA_SHADER_CACHE_DIR and
// `build/release/bench/traced_pass_bench --benchmark_filter='BM_TracedPass/[01]/[0-4]/0/'`
// (engine ms / peer ms = `over_peer`; the machine ran other GPU work at a
// load of about 8). Kind 0: shadow 281 / 51.5 = 5.46, reflection 122 / 38.1 =
// 3.21, diffuse GI 103 / 35.4 = 2.92. Kind 1: shadow 232 / 47.9 = 4.86,
// reflection 122 / 39.4 = 3.10, diffuse GI 102 / 33.6 = 3.04. The CPU's rule
// now picks the kernel's level for every instance (`lod_disagreements` 0; it
// was 27691): a mesh stores per level the size below which the next level is
// taken, which the world's level-of-detail table hands the kernel as each
// level's own size from the second level on, and the rule had read them one
// level early. While the cooker halved its sizes level over level (1, 0.5,
// 0.25, ...) almost every instance was smaller than all of them and took the
// last level either way; since it sets them from each level's deviation the
// rule picked one level finer than the kernel for nearly all. The kernel was
// right, and the peer already took its levels: the peer's 24.3 million
// triangles (18.7 million on 2026-12-30) are the finer levels the new sizes
// choose. The peer now builds the levels with an alpha-tested part
// (`peer_cut_out_instances`, 12627 of the 27894 instances, the leaf cards)
// without the opaque flag, as the world's structures hold them, and its
// shadow rays test each candidate on them at its hit point from its
// triangle's corners; it has no material maps, so every candidate blocks,
// and the peer's shadow rays see at most as many candidates as the engine's.
// That cost the peer little (47.0 to 51.5 ms for kind 0's shadow rays, within
// the spread of a loaded machine): the shadow passes' ratio is not the
// peer's opaque rays. Nor are the reflection and diffuse GI ratios, about 3
// for both kinds: both sides trace those opaque, over the same levels of the
// same instances, from about as many rays. The engine's alpha test is a
// fifth of its shadow passes: with the shadows' opaque-rays toggle on
// (07d09cc780a0038c, set by the process before the run) they took 215 / 47.4
// = 4.54 (kind 0) and 190 / 48.1 = 3.95 (kind 1), about the other passes'
// ratio. Not yet measured apart: the work the engine's kernels do around
// each ray (the reflection kernel's hit surface) and the engine's structures
// themselves (the trees' animated copies are refitted every frame, where the
// peer builds each level once).
//
// Found, lavapipe, 320×180, 2026-12-31: neither. The engine's shadow rays
// were as many as the peer's (18154 pixels that face the sun against the
// peer's 20189 points), each bottom-level build had the peer's flags and
// counts (one geometry, prefer-fast-trace; the animated copies' refits and
// their rebuilds as prefer-fast-trace alone, and no compaction, changed
// nothing), and both top levels held the same 27894 records, to the
// transform, mask and flags. With the cull mask 0, so that only the top
// level is walked, the engine's shadow rays still took 417 ms against the
// peer's 48.5: its top level was the cost. Both trees came out as balanced
// trees of depth 15 (the build keeps much of the order it is given), but the
// summed child boxes over the root box (a surface-area cost) were 7188 for
// the engine against 1713 for the peer: the world handed its records in
// attach order, which streaming and the slot map's swap-removals scatter over
// the whole world. Ordered by node slot the cost is 428. Then, with
// `build/release/bench/traced_pass_bench --benchmark_filter='BM_TracedPass/[01]/[0-2]/0/'`
// (engine ms / peer ms = `over_peer`), kind 0: shadow 28.2 / 51.3 = 0.55
// (was 281 / 51.4 = 5.46 in this build before the change), reflection 17.4 /
// 45.7 = 0.38, diffuse GI 16.3 / 37.5 = 0.43; kind 1: shadow 23.7 / 48.8 =
// 0.49, reflection 21.6 / 44.4 = 0.49, diffuse GI 16.3 / 42.9 = 0.38, over as
// many rays as before (reflection 9790 and 9849, hit shares 0.63 unchanged).
// The peer's own records follow the world's instance list, so its figures
// are those of a less well ordered tree than the engine's now.
//
// Since both top levels take their instances along the Morton curve through
// the instance boxes' centres (a raw floor's 14078 diffuse rays on lavapipe
// took 392 ms over a shuffled top level, 151 ms as streamed, 54 ms by node
// slot and 39 ms in Morton order), measured
// on lavapipe, 320×180, LP_NUM_THREADS=8, 2027-01-02, fresh
// MESA_SHADER_CACHE_DIR, with
// `build/release/bench/traced_pass_bench --benchmark_filter='BM_TracedPass/[01]/[0-4]/0/[0-4]/'`
// (engine ms / peer ms = `over_peer`, cameras at 0, 7.5, 15, 22.5, 30 s; the
// machine ran other benchmarks beside it, at a load of 7 to 11):
//   kind 0 shadow      91.1/59.8=1.52  36.9/31.5=1.17  29.5/28.3=1.04  81.0/48.5=1.67  68.9/49.1=1.40
//   kind 1 shadow      89.6/60.5=1.48  34.7/38.4=0.91  28.5/29.2=0.98  73.7/51.4=1.43  67.4/56.5=1.19
//   kind 0 reflection  38.6/33.3=1.16  25.0/24.4=1.03  26.1/28.4=0.92  48.9/44.0=1.11  35.4/32.0=1.11
//   kind 1 reflection  43.4/34.7=1.25  29.9/27.7=1.08  31.3/24.1=1.30  52.6/33.3=1.58  37.6/26.4=1.42
//   kind 0 diffuse GI  60.8/36.2=1.68  35.1/23.4=1.50  39.8/24.3=1.64  67.5/38.1=1.77  54.0/29.6=1.82
//   kind 1 diffuse GI  48.8/31.3=1.56  35.1/27.4=1.28  34.4/23.3=1.48  64.2/35.9=1.79  51.3/23.4=2.19
//   kind 0 cache diff. 162/67.8=2.39   99.7/42.6=2.34  58.0/30.5=1.90  122/53.0=2.29   44.5/25.3=1.76
//   kind 1 cache diff. 156/69.5=2.25   96.0/43.4=2.21  52.5/28.1=1.87  108/68.5=1.57   44.5/26.0=1.71
//   kind 0 cache val.  165/69.8=2.36   87.7/38.6=2.27  57.9/34.9=1.66  117/66.0=1.78   43.0/20.1=2.14
//   kind 1 cache val.  170/63.9=2.66   105/44.5=2.37   49.6/36.7=1.35  115/58.7=1.95   48.0/24.7=1.94
// Medians: kind 0 1.67 over all passes (1.40 over the three passes from the
// view), kind 1 1.56 (1.42); the goal is 1.3. `top_level_differences` was 0
// in every case: both top levels held the same 27894 instances at the same
// levels (24.3 million triangles), and the rays were as many (reflection
// 13934 engine rays against 14105 for the peer at 0 s; the cache's from the
// same origins). What the engine does per ray that the peer does not, not
// yet measured against a floor that does it too: its shadow rays run the
// cut-out test of alpha-tested candidates with their material's texture
// read (the peer's candidates on those parts all block, untextured); the
// reflection, diffuse GI and cache kernels read the hit's surface and
// material around each ray, where the peer only stores the hit distance.
//
// What the engine does per ray beyond the peer, read from the kernels: the
// shadow rays (both forms end at the first hit, as the peer's) test every
// candidate on a cut-out triangle (no bound by default) against its
// material, through the part records, the hit's texture coordinates and the
// material's map at its finest level, and go on through a clear texel; the
// peer's test reads the triangle's corners and always blocks. The diffuse GI
// and cache rays are not opaque: each tests up to 16 such candidates the same
// way, where the peer's rays were opaque; the cache's rays also trace a
// shadow ray to a light from each hit, which no peer here traces. The
// reflection rays are opaque on both sides; at the hit the engine reads the
// part, the vertex normal, texture coordinates and normal map and writes
// four textures, the peer one distance. Payloads and flags hold nothing
// needless but kind 1's shadow hit group, whose closest-hit shader only sets
// the bit the ray generation already set (a shader call a blocked ray could
// skip; skipped since 2027-01-03). The world builds only the leaf cards' parts
// non-opaque (the peer the whole level that has one), and its top level's
// records carry the peer's flags (found 2026-12-31, above). The second ratios measure these parts against floors
// that do them too.
// Measured on lavapipe, 320×180, LP_NUM_THREADS=4 (the machine ran other GPU
// work, at a load of 4 to 9), 2027-01-02, fresh MESA_SHADER_CACHE_DIR, with
// `build/release/bench/traced_pass_bench --benchmark_filter='BM_TracedPass/[01]/[0-2]/0/[0-4]/'`
// (engine ms / peer ms = ratio, cameras at 0, 7.5, 15, 22.5, 30 s):
//   `over_peer`
//   kind 0 shadow      143/115=1.25   50.1/49.5=1.01 38.9/48.7=0.80 120/78.3=1.54  105/76.5=1.38
//   kind 1 shadow      131/108=1.21   55.1/48.7=1.13 38.5/49.7=0.78 105/77.6=1.35  99.1/71.2=1.39
//   kind 0 reflection  58.7/44.3=1.33 42.5/47.0=0.91 42.5/38.0=1.12 58.5/53.5=1.09 52.7/52.0=1.01
//   kind 1 reflection  63.7/43.0=1.48 43.9/36.7=1.20 47.8/40.9=1.17 61.6/54.2=1.14 59.5/39.2=1.52
//   kind 0 diffuse GI  81.7/46.8=1.75 59.3/38.2=1.55 63.2/41.7=1.51 80.8/53.8=1.50 82.2/40.5=2.03
//   kind 1 diffuse GI  73.4/48.2=1.52 56.9/42.0=1.35 47.9/36.2=1.33 64.7/46.0=1.40 75.5/37.8=2.00
//   `opaque_over_peer` (both sides' shadow rays opaque)
//   kind 0 shadow      118/114=1.03   51.4/50.8=1.01 38.2/49.9=0.77 106/90.7=1.17  84.4/76.4=1.10
//   kind 1 shadow      115/108=1.07   54.4/48.5=1.12 38.8/45.1=0.86 93.7/77.6=1.21 86.2/71.8=1.20
//   `over_matched_peer` (the peer reads each hit's triangle; its GI rays test cut-out candidates)
//   kind 0 reflection  58.7/43.2=1.36 42.5/41.6=1.02 42.5/41.9=1.01 58.5/55.1=1.06 52.7/52.3=1.01
//   kind 1 reflection  63.7/42.3=1.51 43.9/38.3=1.15 47.8/43.6=1.10 61.6/54.4=1.13 59.5/38.0=1.57
//   kind 0 diffuse GI  81.7/52.4=1.56 59.3/41.2=1.44 63.2/44.0=1.43 80.8/57.7=1.40 82.2/49.1=1.67
//   kind 1 diffuse GI  73.4/49.7=1.48 56.9/41.5=1.37 47.9/42.1=1.14 64.7/54.5=1.19 75.5/49.7=1.52
//   `engine_cut_out_ms` / `peer_cut_out_ms` (shadow)
//   kind 0             25.5/0.8       -1.3/-1.4      0.7/-1.2       14.6/-12.4     21.0/0.1
//   kind 1             15.8/0.1       0.7/0.2        -0.3/4.6       11.2/0.0       12.9/-0.5
// Medians of `over_peer` over the three passes: kind 0 1.33, kind 1 1.35
// (1.40 and 1.42 at the last measure, at LP_NUM_THREADS=8); with each pass
// against its matched floor (`opaque_over_peer` for the shadows,
// `over_matched_peer` for the others) kind 0 1.10, kind 1 1.19. A second
// run, begun while the first had 22 cases left: `over_peer` medians 1.33 and
// 1.32, matched 1.18 and 1.23; shadow `opaque_over_peer` 1.11 1.06 0.99 1.45
// 1.08 (kind 0) and 1.13 1.07 0.84 1.21 1.22 (kind 1); diffuse GI
// `over_matched_peer` 1.56 1.42 1.47 1.32 1.68 and 1.47 1.40 1.55 1.23 1.49;
// reflection `over_matched_peer` 1.18 1.04 0.97 0.95 1.32 and 1.36 1.09 1.04
// 1.32 1.51.
// `top_level_differences` was 0 in every case. The shadow passes' excess is
// their cut-out test: where the camera looks through the trees (0, 22.5 and
// 30 s) it costs the engine 11 to 26 ms and the peer nothing measurable
// (its candidates all block, so its rays end at the first), and without it
// the engine is within 1.21 of the peer. The diffuse GI rays keep about 1.4
// to 1.6 over a floor that tests their candidates too (untextured): the
// rest of their cut-out test (the material and its map, and the rays that
// go on through clear texels) and the kernels' hit shading, not measured
// apart here. Reading the hit's triangle costs the peer nothing measurable.
//
// Measured again on lavapipe, 320×180, LP_NUM_THREADS=8, 2027-01-02 (every
// case, a load of about 8 to 11; the scene as re-cooked that afternoon):
// the camera at 0 s failed 19 of its 20 cases with `top_level_differences`
// 2 (the peer's top level held two instances, or levels of them, that the
// world's did not; kind 0's shadow pass with shipped encoders passed there,
// 76.0/55.0 = 1.38), the other four cameras none. Over the three passes from
// the view and the cases that passed, shipped encoders, medians of `over_peer`
// (against the Morton-ordered peer) kind 0 1.38, kind 1 1.41, of the matched
// floors (`opaque_over_peer` for the shadows, `over_matched_peer` for the
// others) 1.37 and 1.33; with serial encoders 1.50 and 1.46, matched 1.35
// and 1.40. Per pass, shipped encoders, cameras at 7.5, 15, 22.5, 30 s:
//   kind 0 shadow      77.3/50.8=1.52 42.1/36.7=1.15 89.6/73.0=1.23 78.5/46.4=1.69
//   kind 1 shadow      79.8/57.9=1.38 35.6/41.1=0.87 83.3/66.4=1.26 69.5/46.5=1.50
//   kind 0 reflection  38.5/33.2=1.16 36.1/31.6=1.14 54.9/42.8=1.28 32.0/23.5=1.36
//   kind 1 reflection  35.3/28.2=1.25 38.8/33.8=1.15 51.8/32.5=1.59 42.4/34.3=1.24
//   kind 0 diffuse GI  48.2/31.0=1.56 51.5/31.2=1.65 67.7/34.9=1.94 53.8/23.5=2.29
//   kind 1 diffuse GI  54.9/27.7=1.98 44.4/30.8=1.44 61.9/37.9=1.63 45.8/22.1=2.07
//   kind 0 cache diff. 69.4/36.3=1.91 68.5/42.3=1.62 85.4/43.9=1.94 35.2/17.2=2.04
//   kind 1 cache diff. 63.3/31.5=2.01 75.1/36.6=2.05 95.3/43.2=2.20 41.9/14.2=2.94
//   kind 0 cache val.  64.7/33.2=1.95 66.4/34.5=1.93 94.1/42.3=2.23 38.7/15.9=2.43
//   kind 1 cache val.  51.6/28.9=1.79 58.2/33.0=1.77 69.9/41.6=1.68 28.5/13.2=2.16
//
// Found, lavapipe, 320×180, 2027-01-02: the camera at 0 s failed because the
// bench read the world's designated levels when it built the peer, after the
// timed frames, but the world's top level only after the frame it composes
// to find the trace grid (and, for the camera's later cases, after their own
// frames). Two swaying leaf copies (a beech's and an oak's) took one level in
// one frame and the next in another, their boxes following the wind with the
// camera held; in every frame the world's records named the structure of the
// level designated in that frame, so the engine was consistent. Besides,
// 13 instances move from frame to frame with the time held (the car's body,
// glass, chrome, wheels and caps, the walker's bag, a sign board), which the
// peer had placed by the hierarchy's transforms. The bench now reads the
// world's top level, its designated levels and the node transforms of the
// last timed frame before any other frame is composed, places the peer's
// instances by those transforms, compares their placement too, and builds
// the peer again (about 6 s) when a later case's frame holds another top
// level (`peer_rebuilt`). With that rebuild left out on purpose, three of
// the first four cases at 0 s failed, 13 or 14 instances differing.
//
// Measured on lavapipe, LP_NUM_THREADS=8, 2027-01-02, fresh
// MESA_SHADER_CACHE_DIR, with
// `build/release/bench/traced_pass_bench --benchmark_filter='BM_TracedPass/[01]/[0-2]/0/[0-4]/0/'`
// and, in a process of its own at the same time, the same filter ending in
// `/1/` (the machine ran other work beside them, at a load of 7 to 10);
// engine ms / peer ms = ratio, cameras at 0, 7.5, 15, 22.5, 30 s,
// `top_level_differences` 0 in every case. 320×180, `over_peer`:
//   kind 0 shadow      65.9/49.1=1.34  73.8/49.7=1.49  26.6/24.8=1.07  62.9/59.5=1.06  74.2/48.9=1.51
//   kind 1 shadow      61.6/49.9=1.24  61.4/49.2=1.25  24.3/24.2=1.00  64.5/57.4=1.12  69.6/46.6=1.49
//   kind 0 reflection  28.6/26.3=1.09  29.8/23.0=1.30  25.1/21.4=1.17  38.3/25.6=1.50  27.7/20.2=1.37
//   kind 1 reflection  29.9/25.2=1.19  28.1/22.6=1.25  24.9/22.4=1.11  45.0/30.0=1.50  26.9/21.7=1.24
//   kind 0 diffuse GI  43.4/27.9=1.56  35.3/22.8=1.55  32.0/20.5=1.56  49.7/24.5=2.03  41.9/19.1=2.19
//   kind 1 diffuse GI  41.8/24.5=1.71  37.7/20.8=1.82  30.5/20.0=1.52  39.5/27.7=1.42  36.4/20.2=1.81
// 320×180, against the matched floors (`opaque_over_peer` for the shadows,
// `over_matched_peer` for the others):
//   kind 0 shadow      53.4/48.6=1.10  60.3/50.4=1.20  23.8/24.2=0.99  60.3/57.6=1.05  58.9/47.3=1.25
//   kind 1 shadow      57.8/49.8=1.16  52.7/50.1=1.05  24.4/24.4=1.00  58.6/53.6=1.09  58.1/47.5=1.22
//   kind 0 reflection  28.6/25.8=1.11  29.8/21.8=1.37  25.1/23.6=1.06  38.3/27.7=1.38  27.7/20.6=1.35
//   kind 1 reflection  29.9/26.4=1.13  28.1/21.5=1.31  24.9/23.3=1.07  45.0/28.1=1.60  26.9/22.1=1.22
//   kind 0 diffuse GI  43.4/29.5=1.47  35.3/25.5=1.38  32.0/19.7=1.62  49.7/31.3=1.59  41.9/24.6=1.70
//   kind 1 diffuse GI  41.8/26.4=1.58  37.7/22.9=1.65  30.5/22.2=1.37  39.5/30.1=1.31  36.4/26.2=1.39
// 640×360, `over_peer`:
//   kind 0 shadow      218/191=1.14    232/164=1.41    89.0/85.3=1.04  232/183=1.27    219/164=1.34
//   kind 1 shadow      230/191=1.21    217/179=1.21    94.1/88.7=1.06  216/187=1.15    228/147=1.55
//   kind 0 reflection  129/102=1.26    109/85.9=1.27   90.3/71.0=1.27  146/99.2=1.47   93.2/75.0=1.24
//   kind 1 reflection  127/99.5=1.27   112/88.7=1.26   112/78.8=1.42   156/112=1.39    104/74.5=1.40
//   kind 0 diffuse GI  147/85.8=1.71   154/85.9=1.79   98.7/68.1=1.45  163/99.7=1.63   146/75.0=1.95
//   kind 1 diffuse GI  139/89.5=1.55   142/92.4=1.54   106/70.1=1.51   152/93.8=1.62   130/74.5=1.74
// 640×360, against the matched floors:
//   kind 0 shadow      204/186=1.10    207/168=1.24    97.2/91.1=1.07  201/183=1.10    188/155=1.21
//   kind 1 shadow      212/190=1.12    214/178=1.20    77.4/87.1=0.89  211/186=1.13    193/147=1.31
//   kind 0 reflection  129/99.6=1.30   109/88.2=1.24   90.3/73.8=1.22  146/99.6=1.46   93.2/80.9=1.15
//   kind 1 reflection  127/95.2=1.33   112/87.8=1.28   112/76.2=1.47   156/97.3=1.60   104/71.7=1.45
//   kind 0 diffuse GI  147/104=1.42    154/92.5=1.67   98.7/73.2=1.35  163/117=1.39    146/97.5=1.50
//   kind 1 diffuse GI  139/103=1.35    142/108=1.31    106/78.0=1.36   152/114=1.34    130/94.0=1.38
// Medians of `over_peer` over the three passes from the view: 320×180
// kind 0 1.49, kind 1 1.25; 640×360 kind 0 1.34, kind 1 1.40 (against the
// matched floors 1.35, 1.22, 1.24 and 1.33); the goal of 1.3 is met only by
// kind 1 at 320×180. Both sides traced as many rays (reflection rays at 0 s
// 12757 engine, 13185 peer at 320×180, 51080 and 52743 at 640×360) over the
// same 27753 instances (24.1 to 24.2 million triangles). What keeps the passes above
// their floors is the work per ray the notes above list, not the top level:
// the shadow passes are within 0.89 to 1.31 of a floor whose rays are
// opaque on both sides, their excess being the cut-out test of the leaf
// cards with its material and texture reads; the diffuse GI rays stay 1.31
// to 1.70 over a floor that tests their candidates (untextured) and reads
// each hit's triangle, the rest being the texture reads of their cut-out
// test, the rays that go on through clear texels and the kernels' hit
// shading; the reflection rays, opaque on both sides, 1.06 to 1.60, their
// hit shading (part, normals, texture coordinates, normal map and four
// written textures against the peer's one distance). The cache's passes at
// 320×180 (`--benchmark_filter='BM_TracedPass/[01]/[34]/0/[0-4]/0/'`, just
// after, from as many origins as the engine's rays, 31684 at 0 s):
//   kind 0 cache diff. 115/46.8=2.46   54.6/29.5=1.85  43.7/23.0=1.90  58.4/28.4=2.05  31.0/14.3=2.17
//   kind 1 cache diff. 93.5/43.7=2.14  48.6/28.7=1.69  42.4/22.7=1.86  57.9/31.2=1.85  30.3/11.5=2.62
//   kind 0 cache val.  102/44.3=2.29   51.9/28.9=1.79  42.5/24.2=1.76  62.3/36.1=1.73  29.9/11.8=2.52
//   kind 1 cache val.  85.8/47.1=1.82  46.1/26.3=1.75  35.4/24.8=1.43  51.2/28.0=1.83  24.5/14.4=1.70
// (matched floors 1.28 to 2.14), each hit also tracing a shadow ray to a
// light, which no floor here traces.
// The world's top level takes its instances along the Morton curve through
// their boxes' centres whenever its instance set changes (streaming attaches
// or removes an instance), from the hierarchy's transforms; between such
// changes the moving instances (13 here) keep their places, which costs
// nothing a frame, and the peer, ordered by the frame's own placements, has
// that staleness inside the ratios above.
// Where the first frame after launch goes is measured in the raster pass
// bench's note (kind 0, 2027-01-02): with an empty driver cache the first
// frame's extra 19.4 s is lavapipe compiling each shader variant at its first
// use, serially on its queue thread; the acceleration-structure builds and
// the first raster lie within the 3.3 s of a warm first frame. Kind 1's
// first frame was not measured apart.
// Measured on lavapipe, LP_NUM_THREADS=8, 2027-01-03, fresh
// MESA_SHADER_CACHE_DIR, each extent in a process of its own, with
// `build/release/bench/traced_pass_bench --benchmark_filter='BM_TracedPass/[01]/[0-2]/0/[0-4]/0/'`
// and the same filter ending in `/1/`, both extents at once and then both
// again (the second runs' figures in brackets); the machine ran other GPU
// work beside them, at a load of 6 to 15. Engine ms / peer ms = ratio,
// cameras at 0, 7.5, 15, 22.5, 30 s, `top_level_differences` 0 in every
// case. Kind 1's shadow rays now skip the closest-hit shader, which only set
// the bit the ray generation had set: no change beyond the spread (kind 1
// shadow 61.5 56.5 22.5 57.8 53.8 ms before at 320×180, in a run just
// before, 63.8 53.6 22.3 62.5 52.1 after). 320×180, `over_peer`:
//   kind 0 shadow      61.5/48.9=1.26  61.3/44.2=1.39  22.8/23.7=0.96  57.5/47=1.22    55.4/39.1=1.42
//   kind 1 shadow      63.8/48.7=1.31  53.6/44.2=1.21  22.3/22.8=0.98  62.5/49.3=1.27  52.1/39.4=1.32
//   kind 0 reflection  29.5/23.6=1.25  23.8/20.7=1.15  22.3/21.3=1.05  33.3/23.4=1.42  23/18.5=1.24
//   kind 1 reflection  30.4/26=1.17    25/21.7=1.15    22.3/18.4=1.21  36.3/24.8=1.46  24.2/18.3=1.32
//   kind 0 diffuse GI  35.6/23.1=1.54  32.6/24.6=1.32  24.9/17.5=1.42  38.2/23.3=1.64  37/17.7=2.09
//   kind 1 diffuse GI  31/21.7=1.43    32.4/20.2=1.60  25/18.4=1.36    35.1/22.1=1.59  30/18.2=1.65
// 320×180, against the matched floors (`opaque_over_peer` for the shadows,
// `over_matched_peer` for the others):
//   kind 0 shadow      52/48.1=1.08    50.5/44=1.15    21.9/23.7=0.92  52.8/47.7=1.11  46.4/38.9=1.19
//   kind 1 shadow      54.6/49.2=1.11  53/44.3=1.20    21.2/22.9=0.93  53.7/48.2=1.11  46.4/38.9=1.19
//   kind 0 reflection  29.5/24=1.23    23.8/20.4=1.17  22.3/20.7=1.08  33.3/24.2=1.38  23/18.3=1.26
//   kind 1 reflection  30.4/25.5=1.19  25/22=1.13      22.3/19.1=1.17  36.3/24.3=1.49  24.2/18.2=1.33
//   kind 0 diffuse GI  35.6/25.8=1.38  32.6/23.7=1.37  24.9/17.5=1.42  38.2/27.5=1.39  37/23.6=1.57
//   kind 1 diffuse GI  31/24.2=1.28    32.4/22.3=1.45  25/19.8=1.26    35.1/26.3=1.33  30/23.3=1.28
// 320×180, second run, `over_shading_peer` (each hit stored as the
// reflection kernels store theirs; the diffuse GI floor also tests its
// cut-out candidates), then for the reflection rays `over_same_rays_peer`
// and `over_same_rays_shading_peer` (the engine's own rays):
//   kind 0 reflection  27.4/28.9=0.95  23.2/21.8=1.06  21.8/20.8=1.05  30.9/23.7=1.31  22/18.5=1.19
//   kind 1 reflection  27.9/24.5=1.14  24.3/21.3=1.14  22/18.2=1.21    40.7/23.9=1.70  24.3/18.9=1.29
//   kind 0 diffuse GI  36.8/24=1.53    33/23.7=1.39    25.4/17.6=1.44  39.5/29.8=1.32  34.9/26.3=1.33
//   kind 1 diffuse GI  31.4/23.2=1.35  34.9/22.1=1.58  27.5/19.1=1.44  35.1/26.9=1.31  31.7/25.1=1.26
//   `over_same_rays_peer`
//   kind 0 reflection  27.4/22.7=1.21  23.2/20.1=1.15  21.8/21.3=1.02  30.9/30.5=1.02  22/19.2=1.15
//   kind 1 reflection  27.9/22.2=1.26  24.3/21.4=1.14  22/20.4=1.08    40.7/35.4=1.15  24.3/18.6=1.31
//   `over_same_rays_shading_peer`
//   kind 0 reflection  27.4/22.4=1.23  23.2/20.3=1.14  21.8/26.5=0.82  30.9/28.5=1.09  22/19.3=1.14
//   kind 1 reflection  27.9/21.5=1.30  24.3/21.4=1.14  22/19.4=1.14    40.7/28.3=1.44  24.3/19.8=1.23
// 640×360, `over_peer`:
//   kind 0 shadow      221/186=1.19    227/160=1.41    80.8/81.7=0.99  217/182=1.20    200/137=1.46
//   kind 1 shadow      221/186=1.19    202/158=1.28    78/80.5=0.97    217/182=1.19    196/139=1.41
//   kind 0 reflection  101/88.3=1.15   90.8/78.2=1.16  74/66.5=1.11    127/94.9=1.34   84.3/65.9=1.28
//   kind 1 reflection  108/85.3=1.26   98.4/79.4=1.24  82/67.5=1.22    134/94.4=1.42   90.6/67=1.35
//   kind 0 diffuse GI  142/83=1.71     128/77.4=1.66   88.2/64.4=1.37  150/85.9=1.74   136/73.8=1.85
//   kind 1 diffuse GI  117/79.6=1.48   125/76.6=1.63   99.9/65.3=1.53  134/88.5=1.51   119/72.9=1.63
// 640×360, against the matched floors:
//   kind 0 shadow      198/183=1.08    184/161=1.14    74/80.2=0.92    201/181=1.11    174/139=1.26
//   kind 1 shadow      201/186=1.08    182/158=1.16    74.9/81.6=0.92  208/184=1.13    171/144=1.19
//   kind 0 reflection  101/88.2=1.15   90.8/76.6=1.18  74/67.4=1.10    127/95.2=1.34   84.3/65.9=1.28
//   kind 1 reflection  108/84=1.28     98.4/80.9=1.22  82/67.6=1.21    134/94.5=1.42   90.6/66.1=1.37
//   kind 0 diffuse GI  142/92.1=1.54   128/86=1.49     88.2/67.4=1.31  150/103=1.46    136/93.3=1.46
//   kind 1 diffuse GI  117/91.9=1.28   125/87.1=1.43   99.9/66.3=1.51  134/106=1.27    119/93.4=1.27
// 640×360, `over_shading_peer` (the reflection rows of the first run, the
// diffuse GI rows of a run of that pass alone just after), then the
// reflection rays against their own rays (second run), plain and shaded:
//   kind 0 reflection  101/91=1.11     90.8/78.1=1.16  74/67.5=1.10    127/96.3=1.32   84.3/67=1.26
//   kind 1 reflection  108/86.7=1.24   98.4/79.7=1.24  82/67.7=1.21    134/95.3=1.41   90.6/70=1.29
//   kind 0 diffuse GI  129/91.4=1.41   127/87.2=1.46   87.1/69.3=1.26  146/107=1.36    137/89.2=1.53
//   kind 1 diffuse GI  123/92.3=1.33   124/85.6=1.45   92.7/70.8=1.31  131/104=1.26    114/94.3=1.21
//   `over_same_rays_peer`
//   kind 0 reflection  98.9/80.2=1.23  97.4/80.3=1.21  78/70.1=1.11    125/108=1.16    82.2/68.6=1.20
//   kind 1 reflection  107/84.6=1.26   101/84=1.20     79.6/70.2=1.13  136/104=1.30    92.9/68.3=1.36
//   `over_same_rays_shading_peer`
//   kind 0 reflection  98.9/82.7=1.20  97.4/80.5=1.21  78/76.1=1.03    125/110=1.14    82.2/68.8=1.20
//   kind 1 reflection  107/82.3=1.30   101/85.9=1.17   79.6/70.9=1.12  136/106=1.28    92.9/71.3=1.30
// Medians of `over_peer` over the three passes from the view: 320×180
// kind 0 1.32 (1.33), kind 1 1.32 (1.29); 640×360 kind 0 1.34 (1.32), kind 1
// 1.35 (1.42); against the matched floors 1.23 (1.20), 1.20 (1.20), 1.26
// (1.22) and 1.27 (1.22). The goal of 1.3 is met only by kind 1 at 320×180
// in the second run. The engine's reflection rays hit about as often as the
// peer's tracing of them (0.62 to 0.82 of them against 0.63 to 0.83, within
// 0.021 camera by camera), the peer traced every one of them (12757 at 0 s,
// 320×180), and its hits all stored their shading. The floors' cut-out test
// is still untextured: every candidate on a cut-out level blocks.
// What the passes still above 1.3 do per ray beyond their floors:
// - The diffuse GI rays, above at every camera (1.32 to 2.09): against the
//   floor that also tests their cut-out candidates and reads each hit's
//   triangle 1.21 to 1.65, against the one that also reads each hit's
//   surface and a map and writes as many values 1.21 to 1.58; the surface,
//   the map and the writes cost the floor nothing measurable (its shading
//   time is within the spread of its plain time). What no floor here does
//   yet: the cut-out test's material record and alpha map at the hit's
//   texture coordinates, and the rays going on through clear texels (the
//   floor's candidates all block, so its rays end at the first leaf card
//   they meet); and at the hit the irradiance cache's entry (found or
//   claimed, and its stored light read), the material's record, albedo map
//   and emission, and the choice of a light for the shadow ray (the sun or
//   an emitter through the frame's light sampler). Kind 0 (inline) mostly
//   stays above kind 1 over the same rays (by up to 0.44, at 30 s at
//   320×180), for a reason not measured apart here.
// - The shadow rays, above at 7.5 and 30 s (1.31 to 1.47, and kind 1 at 0 s
//   in the first run at 320×180): their cut-out test, with the alpha map at
//   the hit's texture coordinates and the rays that go on through clear
//   texels; without it on both sides 0.89 to 1.28 at every camera.
// - The reflection rays, above at 22.5 and 30 s (1.32 to 1.72): their
//   directions. Against the engine's own rays, from the same origins, the
//   passes take 1.02 to 1.36 (medians 1.15 and 1.15 at 320×180, 1.20 and
//   1.26 at 640×360), and 0.82 to 1.44 with the floor storing each hit as
//   the engine does: the engine samples its reflection rays from the
//   surfaces' rough lobes, which cost more to trace than the peer's mirror
//   rays (at 22.5 s 30.5 ms against 23.2 for as many rays at 320×180), not
//   work per ray. The rest (up to 1.36 for kind 1 at 640×360) is not
//   measured apart here.
//
// Against the textured floor (`over_textured_peer`), measured on lavapipe,
// LP_NUM_THREADS=8, 2027-01-03, fresh MESA_SHADER_CACHE_DIR, with
// `build/release/bench/traced_pass_bench --benchmark_filter='BM_TracedPass/[01]/[02]/0/[0-4]/0/'`
// and, in a process of its own at the same time, the same filter ending in
// `/1/` (stopped after 9 of its 20 cases for want of time); the machine ran
// other GPU work beside them, at a load of 8 to 25. Engine ms / textured
// floor ms, cameras at 0, 7.5, 15, 22.5, 30 s, `top_level_differences` 0 in
// every case. 320×180:
//   kind 0 shadow      64.2/62.5=1.03  73.8/59.2=1.25  24.4/23.2=1.05  72.5/67.3=1.08  59.3/57.3=1.03
//   kind 1 shadow      74.2/60.6=1.23  63.8/59=1.08    24.9/24.7=1.01  65.2/54.3=1.20  58.1/54=1.08
//   kind 0 diffuse GI  38.2/30.8=1.24  41.3/40.4=1.02  30.6/22.6=1.36  45.7/34.6=1.32  41.3/31.7=1.30
//   kind 1 diffuse GI  45/44.4=1.01    43.4/34.5=1.26  28/24.6=1.14    41.9/32.2=1.30  32.8/33.3=0.98
//   `engine_cut_out_ms` / `textured_peer_cut_out_ms` (shadow)
//   kind 0             6.7/11.9        6.9/12.9        0.7/-1.0        13.8/11.0       10.5/15.2
//   kind 1             18.5/10.7       8.5/4.8         1.3/-0.4        4.6/-0.6        10.1/13.5
// 640×360 (the cameras at 0, 7.5 and 15 s):
//   kind 0 shadow      228/239=0.95    274/202=1.36    94.4/84.4=1.12  -               -
//   kind 1 shadow      225/219=1.03    212/208=1.02    80.1/85.8=0.93  -               -
//   kind 0 diffuse GI  165/129=1.27    146/135=1.08    99.2/81.1=1.22  -               -
//   kind 1 diffuse GI  154/125=1.23    144/131=1.10    -               -               -
//   `engine_cut_out_ms` / `textured_peer_cut_out_ms` (shadow)
//   kind 0             18.0/38.7       73.3/24.6       17.2/-11.2      -               -
//   kind 1             12.8/14.1       15.8/43.1       5.9/4.2         -               -
// Medians over the two passes at 320×180, kind 0: `over_peer` 1.57, the
// matched floors (`opaque_over_peer`, `over_matched_peer`) 1.46,
// `over_textured_peer` 1.16; kind 1: 1.43, 1.24 and 1.11. At 640×360, over
// the cases run, kind 0 1.46, 1.22 and 1.17, kind 1 1.29, 1.19 and 1.03.
// The textured floor's shadow rays were blocked as often as the engine's
// (0.001 to 0.006 of the grid apart; the untextured floor's 0.010 to 0.115
// more often), and its diffuse GI rays, from the surfaces seen through the
// clear texels and going on through them, hit 0.297 to 0.656 of the time
// against the untextured floor's 0.341 to 0.760. The
// textured cut-out test costs the floor as much as the engine's costs it
// (`textured_peer_cut_out_ms` -1.0 to 15.2 ms against the engine's 0.7 to
// 18.5 at 320×180): the shadow passes' excess over the untextured floors
// was that test, and against the textured floor they lie within 1.01 to
// 1.25. What is left at or above 1.3 per ray: the diffuse GI rays of kind 0
// at 15, 22.5 and 30 s and of kind 1 at 22.5 s at 320×180 (1.30 to 1.36;
// the others 0.98 to 1.26): at the hit the irradiance cache's entry (found or claimed,
// its stored light read), the material's record, albedo map and emission,
// and the choice of a light for the shadow ray, which no floor here does;
// the textured floor also reads one map more per cut-out candidate than the
// untextured one and its rays go on through clear texels, so it is slower
// than that floor by 8 to 57 %.
//
// Against the material floor (`over_material_peer`, the textured floor whose
// diffuse GI hits also do the engine's work at a hit), measured on lavapipe,
// LP_NUM_THREADS=8, 2027-01-03 at this commit, fresh MESA_SHADER_CACHE_DIR,
// with `build/release/bench/traced_pass_bench --benchmark_filter='BM_TracedPass/[01]/2/0/[0-4]/0/'`
// (the machine ran other GPU work beside it, at a load of 5 to 15). Engine
// ms / floor ms = ratio, 320×180, cameras at 0, 7.5, 15, 22.5, 30 s,
// `top_level_differences` 0; the cases at 15 and 30 s failed the material
// floor's shadow-ray check (below), so they give no ratios:
//   `over_peer`
//   kind 0 diffuse GI  64.9/36=1.80    53.1/27.6=1.93  -               52/37=1.41      -
//   kind 1 diffuse GI  49.6/37.2=1.33  56.8/34.7=1.64  -               56.1/41=1.37    -
//   `over_matched_peer`
//   kind 0 diffuse GI  64.9/42.8=1.52  53.1/28.3=1.88  -               52/35.6=1.46    -
//   kind 1 diffuse GI  49.6/42.8=1.16  56.8/38.9=1.46  -               56.1/39.7=1.41  -
//   `over_textured_peer`
//   kind 0 diffuse GI  64.9/49.3=1.31  53.1/38=1.40    -               52/43.6=1.19    -
//   kind 1 diffuse GI  49.6/52.9=0.94  56.8/42.7=1.33  -               56.1/51.2=1.10  -
//   `over_shading_peer`
//   kind 0 diffuse GI  64.9/40.8=1.59  53.1/36.1=1.47  -               52/36.9=1.41    -
//   kind 1 diffuse GI  49.6/39.8=1.25  56.8/36.7=1.55  -               56.1/42.6=1.32  -
//   `over_material_peer`
//   kind 0 diffuse GI  64.9/50.1=1.29  53.1/43.5=1.22  -               52/44.4=1.17    -
//   kind 1 diffuse GI  49.6/57.8=0.86  56.8/48.1=1.18  -               56.1/53.1=1.06  -
// Medians over the cameras run: `over_material_peer` kind 0 1.22, kind 1
// 1.06 (`over_textured_peer` 1.31 and 1.10, `over_peer` 1.80 and 1.37).
// Against the floor that does their work at a hit the diffuse GI rays lie
// within 1.3 at every camera run; the hit work costs the floor 2 to 14 %
// over the textured floor (its material record, map and emission, the
// cache's lookup and the light choice). A first run of the camera at 0 s
// gave 65.5/40.6=1.61 and 64.7/56.5=1.14 (the textured floor 43.6 and 55.3
// ms: the spread of a loaded machine).
// What the floor's self-checks found: its hits ask for a shadow ray at
// 0.540, 0.473, 0.367, 0.398 and 0.338 to 0.347 of them (the five cameras)
// against the engine's 0.600 to 0.610, 0.636 to 0.645, 0.663 to 0.664, 0.291 to 0.295 and
// 0.655 to 0.668, and bring back light at 0.46 to 0.74 of them against the
// engine's 0.80 to 0.86. So its rays land on other surfaces than the
// engine's, facing the sun more or less often by camera, and find an entry
// with light less often: its votes claim cells in its own copy only, and
// the engine's lookups placed the entries where the engine's rays land;
// where it finds none it reads no harmonics, so the cache's share of its
// hit work is somewhat below the engine's. Why the floor's rays (cosine
// rays about the normal of the triangle it sees from the view, through the
// clear texels) land elsewhere than the engine's (prepared from the frame's
// depth and shading normals) is not found; at 15 and 30 s the shares asking
// lie 0.30 to 0.32 apart, beyond `kShadowRayShareTolerance`, and those
// cases fail. The frame held no emitter list by the name the floor reads
// ("Emissive triangle lights", `peer_emitters` 0): the floor's light choice
// is the sun's test alone, where the engine's kernel also draws through its
// light sampler (not measured apart). The floor named 212 to 217 level
// parts by their material and bound 16 maps. Kind 0 (inline) stays above
// kind 1 over the same rays against every floor (by 0.04 to 0.47), for a
// reason not measured apart. 640×360, just after, the same filter ending in
// `/1/` (stopped for want of time before the camera at 30 s; the cases at
// 15 s failed the shadow-ray check, 0.371 and 0.372 asking against 0.657
// and 0.658), cameras at 0, 7.5 and 22.5 s:
//   `over_peer`          kind 0 207/137=1.51 178/106=1.68 224/155=1.44  kind 1 213/121=1.76 193/121=1.59 219/141=1.55
//   `over_matched_peer`  kind 0 207/160=1.30 178/130=1.36 224/171=1.31  kind 1 213/140=1.51 193/130=1.49 219/177=1.24
//   `over_textured_peer` kind 0 207/182=1.14 178/150=1.18 224/211=1.06  kind 1 213/183=1.16 193/142=1.36 219/200=1.09
//   `over_shading_peer`  kind 0 207/155=1.33 178/119=1.49 224/160=1.40  kind 1 213/144=1.48 193/129=1.50 219/146=1.50
//   `over_material_peer` kind 0 207/181=1.15 178/141=1.26 224/206=1.09  kind 1 213/185=1.15 193/168=1.15 219/205=1.07
// Medians: `over_material_peer` 1.15 and 1.15, `over_textured_peer` 1.14 and
// 1.16, `over_peer` 1.51 and 1.59 (shares asking 0.537, 0.478 and 0.393
// against the engine's 0.606, 0.643 and 0.289 to 0.296; lit 0.54 to 0.79
// against 0.86 to 0.91). Not yet run at this commit: the camera at 30 s at
// 640×360, and the shadow passes (their floors are unchanged; the figures
// above stand).
//
// The material floor over the engine's own diffuse rays, 2027-01-03
// (lavapipe, LP_NUM_THREADS=8; the machine ran other helpers' GPU tests and
// builds beside it, at a load of 10 to 30). The floor now traces the rays the
// frame's preparation wrote (origin, direction, the engine's tMax of 10000),
// every one in the engine's direction (checked against the direction each
// result's packed sample holds), and the instances the world draws from an
// animated copy (25110 of the 27753: the wind's trees and grass, the water)
// take the positions their structures were last refitted from, where the
// floor had taken the mesh's rest pose. (That the two position buffers of a
// copy held the same pose with the camera held was wrong: see the next
// note.) What the case now measures:
// - Why the floor's own rays landed elsewhere: its view's points leave the
//   engine's ray origins (by more than 1 % of their distance from the eye
//   plus 1 cm, or one side without a surface) at 0.70, 0.35, 0.40 and 0.71 of
//   the grid points (kind 0, 320×180, cameras at 0, 7.5, 15 and 30 s): it
//   samples the centre of each trace pixel where the engine takes the
//   surface of the first full-extent pixel it stands for, and it takes its
//   normal from the hit triangle's face where the engine's origins are
//   lifted along the frame's geometric normal; 3 to 8 % of the engine's rays
//   point below the floor's normal there. But that is not why the shares of
//   hits asking for a shadow ray differ: over the engine's own rays the
//   floor asks at 0.53, 0.47, 0.38 and 0.38 of its hits (own rays 0.53, 0.47,
//   0.37, 0.35) against the engine's 0.60 to 0.61, 0.63 to 0.64, 0.66 and 0.65.
//   At 15 s only 0.063 of the same rays find another hit, so the gap (0.28)
//   lies in the hit's light choice or the normal it is made about, not in
//   where the rays land; not found which.
// - The same rays find other hits than the engine's at 0.31 to 0.38 of them
//   at 0 s (both kinds, both extents), 0.10 to 0.11 at 7.5 s, 0.063 at 15 s
//   and 0.42 at 30 s, most of them nearer (at 0 s 2354 nearer, 691 farther,
//   582 of the engine's hits missed, 884 hits where it missed, of 12761), and
//   0.41 to 0.64 of the nearer ones within 0.1 m of the origin: the floor's
//   world holds a surface just in front of the engine's origins where the
//   engine's holds none. The top level agrees (`top_level_differences` 0:
//   same nodes, levels and placements), so it lies in the bottom levels'
//   triangles (the animated copies' positions, or their normals, which the
//   floor still reads from the rest pose) or in the cut-out test of the
//   leaf cards; not found which. Every case fails the other-hit check
//   (`kOtherHitShareTolerance` 0.02), so no camera gives a ratio against an
//   honest material floor yet; the figures of a failing case are written to
//   the log ("material floor, camera C kind K: ...").
// - The emitters: the frame holds no list of emissive triangles at any
//   camera (no "Emissive triangle lights", `engine_light_list_bytes` 0) and
//   none of the engine's shadow rays goes elsewhere than to the sun
//   (`engine_emitter_ray_share` 0): the engine's light sampler draws from
//   nothing in these frames, as the floor does (`peer_emitters` 0).
// Figures of the failing cases, engine ms / material floor ms, 320×180:
// camera 0 s kind 0 50.5/40.6 = 1.24, kind 1 41.2/57.9 = 0.71; 7.5 s kind 0
// 48.3/34.0 = 1.42, kind 1 39.1/33.8 = 1.15; at 640×360, 0 s kind 0
// 159/174 = 0.92. The other passes were measured again at 320×180 for the
// cameras at 0 to 22.5 s and at 640×360 for 0 s and part of 7.5 s before
// two processes were killed for want of memory (below the figures stand as
// measured, at a load of 10 to 30).
//
// The material floor over the world of the frame whose rays it traces,
// 2027-01-03. Which side was wrong, ray by ray (the camera at 0 s, kind 0,
// 320×180: each disagreeing ray's origin, direction and both distances, the
// floor's hit instance, triangle and barycentrics, and every triangle of its
// world along the ray on the CPU): the floor. Holding the camera holds no
// clock: the wind's copies (66 copies drawn by 25112 instances) sway on with
// the world's time, their two position buffers 0.12 to 0.65 m apart, and
// the floor had taken the pose of the last timed frame while the engine's
// rays were those of the frame read after it. Its nearer hits within 0.1 m
// were trunks and leaf cards of that older pose around origins that lie on
// the newer one (a ray from a trunk's surface starting inside the floor's
// trunk); its misses, extras and farther hits the same cards elsewhere. The
// peer is now built again over the frame read, once it has finished (its
// levels, node transforms and the copies' positions as its refits took
// them). Then every case finds the engine's hits for all of its rays
// (`material_peer_other_hit_share` 0 at every camera). A second
// fault of the floor gave the other shares: its kernel wrote nothing for a
// grid point without a ray, so the host counted the words an earlier
// dispatch had left there as hits (asking for no shadow ray, mostly unlit),
// most of them under the sky at 15 and 30 s; it now writes the engine's
// words of no ray there. With both mended the floor's shares are the
// engine's to four places (below), ray by ray the same hits asking (3253
// of 5062 at 30 s in a run that counted them, none on one side only). Its
// diffuse rays also test at most 16 candidates by their maps, as the
// engine's do (no ray found another hit for it at these cameras). Neither
// fault was the engine's: its rays hit what its refitted structures hold,
// and its hits' normals and cache entries are the floor's. Every diffuse GI
// case now passes the floor's checks. Measured with
// `--benchmark_filter='BM_TracedPass/[01]/2/0/[0-4]/0/'`, 320×180, lavapipe,
// LP_NUM_THREADS=8, other helpers' builds and GPU tests beside it (load 7
// to 15), two runs (the first cut by a kill for want of memory after five
// cases and finished in a process of its own), engine ms / floor ms,
// cameras at 0, 7.5, 15, 22.5 and 30 s:
//   `over_material_peer`
//   kind 0 run 1  47.7/41.3=1.15  46.0/39.1=1.18  35.9/27.7=1.29  46.2/39.6=1.17  44.4/41.4=1.07
//   kind 0 run 2  43.2/39.9=1.08  37.0/35.9=1.03  31.0/28.5=1.09  43.5/40.3=1.08  40.1/38.2=1.05
//   kind 1 run 1  43.6/41.5=1.05  41.6/36.4=1.14  32.8/28.9=1.14  37.2/44.3=0.84  35.3/38.8=0.91
//   kind 1 run 2  37.6/38.5=0.98  35.9/36.1=0.99  26.4/28.4=0.93  38.5/36.6=1.05  32.9/40.8=0.81
//   `over_textured_peer`, run 2
//   kind 0        1.19  1.06  1.21  1.28  1.09     kind 1  1.10  1.13  1.02  1.11  0.79
//   `over_peer`, run 2
//   kind 0        1.59  1.52  1.34  1.50  1.89     kind 1  1.27  1.37  1.23  1.47  1.46
// Medians of `over_material_peer`: kind 0 1.17 and 1.08, kind 1 1.05 and
// 0.98: against the floor doing their work the diffuse GI rays lie within
// 1.3 at every camera. The floor's rays, shares asking and lit, run 2:
// 12730, 11830, 9917, 11510, 7993 rays (kind 0); asking 0.601, 0.634,
// 0.660, 0.294, 0.651 and lit 0.794, 0.843, 0.841, 0.867, 0.822, the
// engine's the same; `top_level_differences` 0.
//
// After b7b6e776, 640×360, the three passes from the view at the five
// cameras, measured on lavapipe, LP_NUM_THREADS=8, 2027-01-03, fresh
// MESA_SHADER_CACHE_DIR, in one process with
// `build/release/bench/traced_pass_bench --benchmark_filter='BM_TracedPass/[01]/[0-2]/0/[0-4]/1/'`
// (other helpers' GPU work beside it, load 5 to 8). Every case passed its
// checks: `top_level_differences` 0; the textured floor's blocked share
// within 0.005 of the engine's; the reflection floor traced as many of the
// engine's rays as they were (51024 at 0 s, kind 0; hits 0.63 to 0.84
// against the engine's 0.62 to 0.82); the material floor's other hits at
// most 0.00003 of the rays, its shares asking for a shadow ray within 0.0001
// of the engine's and lit the engine's. Engine ms / floor ms = ratio, cameras
// at 0, 7.5, 15, 22.5, 30 s:
//   `over_peer`
//   kind 0 shadow     218/181=1.20    229/166=1.38    83.4/66.9=1.25  225/186=1.21    218/146=1.49
//   kind 1 shadow     220/182=1.21    208/187=1.12    79.3/65.4=1.21  217/194=1.12    206/146=1.41
//   kind 0 reflection 108/95.4=1.13   91.9/88.2=1.04  80.1/72.9=1.10  121/102=1.19    91.1/67.6=1.35
//   kind 1 reflection 110/93.6=1.18   109/89.9=1.21   85.9/70.2=1.22  134/106=1.27    93.2/73.5=1.27
//   kind 0 diffuse GI 164/97=1.70     140/85.9=1.63   91.2/67.6=1.35  166/106=1.57    149/87.8=1.70
//   kind 1 diffuse GI 142/93.8=1.52   139/87.4=1.59   98.3/66.6=1.48  166/90.3=1.83   131/95.7=1.37
//   `opaque_over_peer`
//   kind 0 shadow     192/180=1.07    191/164=1.16    77.3/66.1=1.17  207/187=1.11    174/143=1.21
//   kind 1 shadow     193/182=1.06    194/170=1.15    75.4/65.3=1.15  200/187=1.07    176/146=1.21
//   `over_textured_peer`
//   kind 0 shadow     218/208=1.05    229/226=1.01    83.4/74.8=1.11  225/207=1.09    218/192=1.14
//   kind 1 shadow     220/212=1.04    208/228=0.91    79.3/75=1.06    217/210=1.03    206/197=1.05
//   kind 0 diffuse GI 164/132=1.25    140/120=1.17    91.2/78.8=1.16  166/168=0.99    149/127=1.18
//   kind 1 diffuse GI 142/121=1.17    139/115=1.21    98.3/76.1=1.29  166/134=1.24    131/130=1.01
//   `over_matched_peer`
//   kind 0 reflection 108/90.4=1.19   91.9/86.4=1.06  80.1/69.8=1.15  121/106=1.14    91.1/72.7=1.25
//   kind 1 reflection 110/98.1=1.13   109/91.4=1.19   85.9/71.6=1.20  134/99.9=1.34   93.2/74=1.26
//   kind 0 diffuse GI 164/114=1.45    140/104=1.35    91.2/69.1=1.32  166/126=1.32    149/101=1.47
//   kind 1 diffuse GI 142/110=1.30    139/110=1.26    98.3/69.1=1.42  166/117=1.42    131/104=1.26
//   `over_shading_peer`
//   kind 0 reflection 108/90.9=1.19   91.9/91.3=1.01  80.1/72.8=1.10  121/103=1.17    91.1/70.4=1.29
//   kind 1 reflection 110/98.7=1.12   109/102=1.07    85.9/72.4=1.19  134/111=1.21    93.2/72.8=1.28
//   kind 0 diffuse GI 164/111=1.48    140/99.2=1.41   91.2/74=1.23    166/130=1.28    149/105=1.42
//   kind 1 diffuse GI 142/111=1.28    139/98.7=1.41   98.3/71.1=1.38  166/113=1.46    131/97.2=1.35
//   `over_same_rays_peer`
//   kind 0 reflection 108/84.3=1.28   91.9/84.8=1.08  80.1/75.8=1.06  121/117=1.04    91.1/76.7=1.19
//   kind 1 reflection 110/86.5=1.28   109/89.5=1.22   85.9/76.2=1.13  134/114=1.17    93.2/73=1.28
//   `over_same_rays_shading_peer`
//   kind 0 reflection 108/89.7=1.20   91.9/88.4=1.04  80.1/71.1=1.13  121/115=1.05    91.1/73.1=1.25
//   kind 1 reflection 110/89.9=1.23   109/83.1=1.31   85.9/80.7=1.06  134/121=1.11    93.2/75.4=1.24
//   `over_material_peer`
//   kind 0 diffuse GI 164/151=1.09    140/149=0.94    91.2/92.2=0.99  166/162=1.03    149/143=1.05
//   kind 1 diffuse GI 142/130=1.09    139/126=1.10    98.3/93=1.06    166/160=1.04    131/143=0.92
// Medians over the three passes against each pass's floor doing its work
// (`over_textured_peer` for the shadows, `over_same_rays_shading_peer` for
// the reflections, `over_material_peer` for the diffuse GI rays): kind 0
// 1.05 (0.94 to 1.25), kind 1 1.06 (0.91 to 1.31); `over_peer` 1.35 and
// 1.27. Within 1.3 in both kinds at 640×360 at every camera but kind 1's
// reflection at 7.5 s (1.31). The cache passes were not run at this commit.
//
// After 02a32399, 320×180, the shadow and reflection passes, same settings,
// `--benchmark_filter='BM_TracedPass/[01]/[01]/0/[0-4]/0/'` (idle machine).
// Every case passed its checks. Engine ms / floor ms = ratio:
//   `over_peer`
//   kind 0 shadow     58.6/49.9=1.17  57.7/43=1.34    25.3/20.6=1.23  58.6/51.3=1.14  55.5/43.2=1.29
//   kind 1 shadow     58.9/47.7=1.23  55.3/45.8=1.21  25.5/21.6=1.18  61.3/52.7=1.16  55.3/42.9=1.29
//   kind 0 reflection 24.2/26.3=0.92  23.8/25.1=0.95  25.1/20.8=1.21  32/28.3=1.13    24.5/20=1.22
//   kind 1 reflection 28.2/27.5=1.03  25.2/21.4=1.18  23.3/20.8=1.12  36.3/26.7=1.36  22.8/21.1=1.08
//   `over_textured_peer`
//   kind 0 shadow     58.6/57.2=1.02  57.7/59.7=0.97  25.3/22=1.15    58.6/57.1=1.03  55.5/58.8=0.94
//   kind 1 shadow     58.9/56.6=1.04  55.3/54.9=1.01  25.5/23=1.11    61.3/54.5=1.12  55.3/54.1=1.02
//   `over_same_rays_shading_peer`
//   kind 0 reflection 24.2/27.7=0.88  23.8/19.9=1.20  25.1/21.8=1.15  32/35.9=0.89    24.5/22.6=1.09
//   kind 1 reflection 28.2/22.1=1.28  25.2/23.2=1.09  23.3/20.1=1.15  36.3/35=1.04    22.8/20.4=1.12
// With the diffuse rows after b7b6e776 (`over_material_peer` 1.08 and 0.98
// median), every pass at 320×180 is within 1.3 of its floor doing its work.
//
// The cache's passes at both extents at this commit, measured on lavapipe,
// LP_NUM_THREADS=8, 2027-01-03, fresh MESA_SHADER_CACHE_DIR, each extent in
// a process of its own, with
// `build/release/bench/traced_pass_bench --benchmark_filter='BM_TracedPass/[01]/[34]/0/[0-4]/0/'`
// and the same filter ending in `/1/` (other helpers' GPU work beside it).
// Every case passed its checks: `top_level_differences` 0, the floors
// tracing one ray from each of the engine's origins (31792 at 0 s, kind 0,
// 320×180). Engine ms / floor ms = ratio, cameras at 0, 7.5, 15, 22.5, 30 s.
// 320×180:
//   `over_peer`
//   kind 0 cache diff.  97/52.2=1.86    52.6/28.8=1.82  39.9/23.5=1.70  57.8/29.7=1.94  30.4/15.2=2.00
//   kind 1 cache diff.  89.6/46.6=1.92  49/28.2=1.73    39.2/22.5=1.74  51.1/28.9=1.77  28.4/16.8=1.69
//   kind 0 cache val.   97.1/47.5=2.04  50.5/29=1.74    38/26.1=1.46    62.3/28=2.22    27.7/14.5=1.91
//   kind 1 cache val.   81.7/47.5=1.72  43.6/31.8=1.37  32.5/23.5=1.39  50.8/27.3=1.86  25.1/13=1.94
//   `over_matched_peer`
//   kind 0 cache diff.  97/56.5=1.72    52.6/30.5=1.72  39.9/24.8=1.61  57.8/35.2=1.64  30.4/15.7=1.94
//   kind 1 cache diff.  89.6/55.8=1.61  49/31.1=1.58    39.2/24.5=1.60  51.1/33.4=1.53  28.4/19=1.50
//   kind 0 cache val.   97.1/58.4=1.66  50.5/33=1.53    38/26.1=1.46    62.3/34.1=1.83  27.7/16.5=1.68
//   kind 1 cache val.   81.7/54.2=1.51  43.6/31.5=1.39  32.5/25.6=1.27  50.8/31.2=1.63  25.1/16.1=1.56
//   `over_textured_peer`
//   kind 0 cache diff.  97/67=1.45      52.6/36.3=1.45  39.9/27.5=1.45  57.8/39.9=1.45  30.4/23.1=1.32
//   kind 1 cache diff.  89.6/69.4=1.29  49/37.2=1.32    39.2/30.5=1.29  51.1/38.8=1.32  28.4/26.1=1.09
//   kind 0 cache val.   97.1/69.7=1.39  50.5/38.5=1.31  38/30.6=1.24    62.3/40.6=1.53  27.7/23.3=1.19
//   kind 1 cache val.   81.7/66.7=1.22  43.6/37=1.18    32.5/29.5=1.10  50.8/35.5=1.43  25.1/18.1=1.39
//   `over_shadowed_peer`
//   kind 0 cache diff.  97/96.1=1.01    52.6/54=0.97    39.9/38.7=1.03  57.8/55.6=1.04  30.4/34.7=0.88
//   kind 1 cache diff.  89.6/99.5=0.90  49/51.4=0.95    39.2/41.7=0.94  51.1/54.6=0.93  28.4/31.7=0.90
//   kind 0 cache val.   97.1/100=0.97   50.5/56.4=0.90  38/41.9=0.91    62.3/57.7=1.08  27.7/31.1=0.89
//   kind 1 cache val.   81.7/96.8=0.84  43.6/55.2=0.79  32.5/41.7=0.78  50.8/51.7=0.98  25.1/25.6=0.98
// 640×360:
//   `over_peer`
//   kind 0 cache diff.  167/69.8=2.39   84.3/41.7=2.02  75.6/33.8=2.23  130/75.2=1.73   46.5/22.9=2.03
//   kind 1 cache diff.  176/77.6=2.27   84.8/41.3=2.05  63.2/28.8=2.19  126/68.1=1.85   52.6/24.9=2.12
//   kind 0 cache val.   165/65.9=2.50   92.6/40.9=2.27  66.4/35.4=1.88  137/64=2.13     52/21.3=2.44
//   kind 1 cache val.   124/66.3=1.87   74.8/43=1.74    53.8/31.6=1.70  111/77.2=1.43   42.6/21.6=1.97
//   `over_matched_peer`
//   kind 0 cache diff.  167/90.8=1.84   84.3/48=1.76    75.6/40.2=1.88  130/79.6=1.63   46.5/25.6=1.81
//   kind 1 cache diff.  176/95.1=1.85   84.8/48.7=1.74  63.2/34.8=1.82  126/76.5=1.64   52.6/26.3=2.00
//   kind 0 cache val.   165/77.1=2.14   92.6/45.1=2.05  66.4/39.1=1.70  137/75.6=1.81   52/26.2=1.99
//   kind 1 cache val.   124/76.3=1.62   74.8/49.2=1.52  53.8/37.3=1.44  111/89.9=1.23   42.6/26.3=1.62
//   `over_textured_peer`
//   kind 0 cache diff.  167/107=1.56    84.3/57.7=1.46  75.6/49.5=1.53  130/102=1.27    46.5/34.1=1.36
//   kind 1 cache diff.  176/122=1.44    84.8/58.8=1.44  63.2/38.7=1.63  126/92=1.37     52.6/32.9=1.60
//   kind 0 cache val.   165/98.7=1.67   92.6/58.2=1.59  66.4/41.1=1.62  137/89.3=1.53   52/34.4=1.51
//   kind 1 cache val.   124/97.5=1.27   74.8/65.4=1.14  53.8/45.1=1.19  111/90.9=1.22   42.6/34.5=1.24
//   `over_shadowed_peer`
//   kind 0 cache diff.  167/158=1.06    84.3/80.4=1.05  75.6/66.3=1.14  130/139=0.94    46.5/47.4=0.98
//   kind 1 cache diff.  176/181=0.98    84.8/87=0.98    63.2/58.4=1.08  126/134=0.94    52.6/47.3=1.11
//   kind 0 cache val.   165/136=1.21    92.6/81.2=1.14  66.4/59=1.13    137/129=1.06    52/46.6=1.12
//   kind 1 cache val.   124/138=0.90    74.8/83.5=0.90  53.8/65=0.83    111/138=0.80    42.6/47.8=0.89
// Against the matched floor named above (its rays test the cut-out
// candidates, untextured, and read the hit's triangle) the medians are
// 1.67 (kind 0) and 1.54 (kind 1) at 320×180, 1.83 and 1.63 at 640×360:
// above the 1.3. What the cache's rays do per ray beyond that floor, read
// from their kernels (the inline form and the pipeline's ray generation,
// hit and cut-out shaders): the cut-out test of each
// candidate (at most 16) by its part's colour map, alpha factor and cutoff,
// the ray going on through a clear texel; at the hit the surface, the
// part's material (emission, colour times its map), the cache entry of the
// hit's cell and the light its harmonics reflect, the light for the shadow
// ray (the sun here: these frames hold no emitter list) and, on a miss, the
// sky's radiance; and from each hit that asks for one a shadow ray to that
// light, stopping at its first hit, its cut-out candidates tested the same
// way. Against the floor with the engine's cut-out test
// (`over_textured_peer`) the medians are 1.42 and 1.29 at 320×180, 1.53
// and 1.32 at 640×360 (1.09 to 1.67); against that floor also tracing a
// shadow ray from each hit (`over_shadowed_peer`) 0.97 and 0.92 at 320×180
// (0.78 to 1.08), 1.09 and 0.92 at 640×360 (0.80 to 1.21). That floor
// traces its shadow ray from every hit whose side faces the sun (blocked
// for 0.14 to 0.22 of its rays), the engine only
// from the hits whose shading asks for one (for the diffuse GI rays 0.29 to
// 0.66 of their hits), so it may trace more shadow rays than the engine and
// is no lower bound: the cache's passes lie between the two floors, and
// neither reads the hit's material or cache entry.
//
// The cache's passes against the floor that does their work per ray and no
// more (`over_working_peer`): the cut-out test as the engine's, at each hit
// the material floor's reads (the surface, the part's material record and
// colour map, the cache entry of the hit's cell, read without a vote or
// claim as the cache's rays read it, and the light its harmonics hold) and
// the light choice, and a shadow ray only where that choice asks for one,
// stopping at its first hit with at most 16 cut-out candidates tested by
// their maps. Measured on lavapipe, LP_NUM_THREADS=8, 2027-01-03, fresh
// MESA_SHADER_CACHE_DIR, each extent in a process of its own, with
// `build/release/bench/traced_pass_bench --benchmark_filter='BM_TracedPass/[01]/[34]/0/[0-4]/0/'`
// and the same filter ending in `/1/` (another helper's GPU work and a CI
// build beside it, load 20 to 30). Every case passed its checks. The frames
// hold no emitter list, so the light choice takes the sun at every hit whose
// vertex normal, turned to the ray's side, faces it: the working floor's
// shadow rays (0.60 to 0.68 of its hits) lie at most 0.0057 of its hits
// (320×180) and 0.0038 (640×360) from the shadowed floor's, which trace one
// from every hit whose triangle faces the sun. So that floor did not trace more shadow rays than
// the engine; the note above was wrong to suppose it. What the working floor
// adds to it is the hit's material and cache reads. Engine ms / floor ms =
// ratio, cameras at 0, 7.5, 15, 22.5, 30 s.
// 320×180:
//   `over_working_peer`
//   kind 0 cache diff.  107/108=1.00    60.1/61.2=0.98  43.7/56.2=0.78  56.5/58=0.97    35/33.8=1.04
//   kind 1 cache diff.  105/139=0.76    63.5/57.5=1.10  37.1/43.3=0.86  64.4/58.7=1.10  33.2/33.4=1.00
//   kind 0 cache val.   108/126=0.85    58.9/59.4=0.99  38.6/43.2=0.89  66.4/67.3=0.99  30.2/36.7=0.82
//   kind 1 cache val.   93.7/110=0.85   46.6/60.4=0.77  37.8/40.8=0.93  54.1/72.3=0.75  25.9/32.9=0.79
//   `over_textured_peer`
//   kind 0 cache diff.  107/78.2=1.37   60.1/41.6=1.44  43.7/31=1.41    56.5/39.3=1.44  35/21.5=1.63
//   kind 1 cache diff.  105/84.5=1.24   63.5/40.2=1.58  37.1/29.9=1.24  64.4/38.5=1.68  33.2/23=1.45
//   kind 0 cache val.   108/73.5=1.46   58.9/48=1.23    38.6/27.9=1.39  66.4/43.2=1.54  30.2/18.8=1.60
//   kind 1 cache val.   93.7/75.6=1.24  46.6/35.6=1.31  37.8/30.6=1.23  54.1/45=1.20    25.9/24=1.08
//   `over_shadowed_peer`
//   kind 0 cache diff.  107/115=0.93    60.1/59.8=1.00  43.7/44.6=0.98  56.5/59.1=0.96  35/34.6=1.01
//   kind 1 cache diff.  105/123=0.85    63.5/55.9=1.14  37.1/40.6=0.91  64.4/59.4=1.08  33.2/32=1.04
//   kind 0 cache val.   108/113=0.95    58.9/64.7=0.91  38.6/40.9=0.94  66.4/57.6=1.15  30.2/32=0.94
//   kind 1 cache val.   93.7/114=0.82   46.6/52.8=0.88  37.8/36.5=1.04  54.1/69.5=0.78  25.9/33.4=0.77
// 640×360:
//   `over_working_peer`
//   kind 0 cache diff.  181/174=1.04    95.2/108=0.88   75.7/79.8=0.95  147/161=0.91    54.7/55.4=0.99
//   kind 1 cache diff.  152/169=0.90    92.5/100=0.92   72.4/81.7=0.89  142/154=0.92    53.9/60.8=0.89
//   kind 0 cache val.   187/189=0.98    97/96.8=1.00    85/78.7=1.08    146/165=0.89    60.5/54=1.12
//   kind 1 cache val.   142/193=0.74    78.4/100=0.78   66.1/75.7=0.87  133/152=0.87    42.9/50.7=0.85
//   `over_textured_peer`
//   kind 0 cache diff.  181/114=1.59    95.2/70.9=1.34  75.7/52.6=1.44  147/109=1.35    54.7/44.9=1.22
//   kind 1 cache diff.  152/110=1.38    92.5/68=1.36    72.4/50.6=1.43  142/109=1.30    53.9/39.4=1.37
//   kind 0 cache val.   187/130=1.44    97/68=1.43      85/55=1.54      146/118=1.24    60.5/45=1.34
//   kind 1 cache val.   142/116=1.22    78.4/65.5=1.20  66.1/52.2=1.27  133/109=1.22    42.9/35.9=1.20
//   `over_shadowed_peer`
//   kind 0 cache diff.  181/158=1.14    95.2/96=0.99    75.7/70.9=1.07  147/152=0.97    54.7/61.4=0.89
//   kind 1 cache diff.  152/151=1.01    92.5/98=0.94    72.4/69.8=1.04  142/153=0.92    53.9/54.7=0.98
//   kind 0 cache val.   187/169=1.10    97/96.8=1.00    85/79.3=1.07    146/164=0.89    60.5/57.6=1.05
//   kind 1 cache val.   142/165=0.86    78.4/94.5=0.83  66.1/81=0.82    133/145=0.91    42.9/48.7=0.88
// Medians over both passes and the five cameras: `over_working_peer` kind 0
// 0.98 (0.78 to 1.04), kind 1 0.85 (0.75 to 1.10) at 320×180, 0.99 (0.88 to
// 1.12) and 0.88 (0.74 to 0.92) at 640×360: the cache's passes are within
// the 1.3 of the floor doing their work at both extents in both kinds.
// Labelled beside it,
// `over_textured_peer` (no hit work, no shadow rays) 1.44 and 1.24 at
// 320×180, 1.39 and 1.28 at 640×360, and `over_shadowed_peer` (a shadow ray
// from each hit whose triangle faces the sun, no material or cache read)
// 0.95 and 0.90, 1.03 and 0.92. The engine's cache kernels record no shadow
// ray, so their count is not read; the case checks the working floor's count
// against the sun-facing hits' (`kCacheShadowRayShareTolerance`), and the
// light choice it uses is the one whose shadow-ray share the diffuse GI case
// checks against the engine's own records.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <glm/gtc/packing.hpp>

#include "benchmark_scene.hpp"
#include "irradiance_cache_records.hpp"
#include "peers/cut_out_maps.hpp"
#include "peers/level_selection.hpp"
#include "peers/material_floor.hpp"
#include "peers/raw_vulkan.hpp"
#include "scene_geometry.hpp"
#include "tavik_global_illumination/toggles.hpp"
#include "tavik_ray_traced_shadows/toggles.hpp"
#include "tavik_render_graph/toggles.hpp"
#include "tavik_scene_runtime/world_ray_tracing.hpp"
#include "tavik_sky/sky.hpp"
#include "tavik_source_root.hpp"

namespace {

namespace api = tavik_render_backend_api;
namespace rv = tavik_bench::raw_vulkan;
using tavik_bench::BenchmarkKind;
using tavik_bench::RenderMode;

// The frame extents the bench measures at, by its fifth argument. A process
// loads the scene once, at the extent of its first case: run each extent's
// cases in a process of their own (a filter ending in `/0/` or `/1/`).
constexpr std::array<std::array<std::uint32_t, 2>, 2> kExtents{{{320, 180}, {640, 360}}};
// How wide the grid of the rays from the cache's entries is.
constexpr std::uint32_t kPointGridWidth = 320;
// Cameras evenly along the main sequence, its first frame to just before its end.
constexpr int kCameras = 5;
// Frames drawn before one is timed: pipelines compile, histories and the
// irradiance cache fill, the frames of the last kind come back.
constexpr int kWarmUpFrames = 4 * tavik_bench::BenchmarkScene::kFramesInFlight;
constexpr int kPeerRuns = 5;
// The most rays an entry of the irradiance cache traces in a pass.
constexpr std::uint32_t kCacheRaysPerEntry = 16;
// How far apart the shares of the shadow pass's pixels that the sun does not
// reach may lie, the engine's and the textured floor's (over the same grid).
// Measured at the five cameras at both extents they lie 0.001 to 0.006
// apart; a floor whose cut-out parts all let the rays through lies 0.018
// from the engine at 15 s, and the untextured floor 0.010 to 0.115.
constexpr double kBlockedShareTolerance = 0.01;
// How far apart the shares of the diffuse GI rays' hits that ask for a
// shadow ray may lie, the engine's and the material floor's over the
// engine's rays. Over the same world they find the same hits and ask from
// the same ones: measured at the five cameras, both kinds, 320×180,
// 2027-01-03, the shares are equal to four places. A floor counting the
// stale words of grid points without a ray lay 0.07 to 0.34 apart, one
// asking for none 0.3 to 0.66 and one asking from every hit 0.34 to 0.71.
constexpr double kShadowRayShareTolerance = 0.03;
// The least share of the engine's lit hits (those bringing back light) the
// material floor's hits reach. Its votes claim cells in its own copy of the
// cache, but over the engine's rays it finds the entries the engine's hits
// find: the shares were equal to four places at the five cameras (0.79 to
// 0.87). Counting the stale words of grid points without a ray, it reached
// 0.46 to 0.88 of the engine's share; a dead copy of the cache lights none
// but the emitters.
constexpr double kLitShareAtLeast = 0.95;
// The most of the engine's diffuse rays the material floor, tracing the same
// rays, may find another hit for (a hit where the engine missed, or at
// another distance).
constexpr double kOtherHitShareTolerance = 0.02;
// How far the count of the cache's working floor's shadow rays, as a share
// of its hits, may lie from the count of its hits whose triangle faces the
// sun (where the engine's cache kernels, with no emitter list, trace one:
// from each hit whose vertex normal, turned to the ray's side, faces it).
// Measured at the five cameras, both kinds, 2027-01-03: at most 0.0057
// apart at 320×180 and 0.0038 at 640×360 (the two normals part at a few
// hits); a floor tracing one from every hit lay 0.34 apart.
constexpr double kCacheShadowRayShareTolerance = 0.02;

// What the peer's kernel traces from each grid point; `Surfaces` finds the
// points over the view, `Sphere` starts from points the host gives, `Given`
// traces the rays the host gives (points and directions).
enum class PeerRays : std::uint32_t { Surfaces = 0, Shadow = 1, Mirror = 2, Diffuse = 3, Sphere = 4, Given = 5 };
// Which of the irradiance cache's ray passes a pass is, if any.
enum class CacheRays { None, Diffuse, Validation };

struct TracedPass {
  std::string_view label;
  std::string_view kernel;  // the prefix of the pass's inline and pipeline kernels' scope names
  PeerRays rays;
  CacheRays cache;
  // Textures the pass writes at its trace extent, and by how many texels a
  // texel stands for (a packed mask); the first one the frame has counts.
  std::array<std::pair<std::string_view, std::array<std::uint32_t, 2>>, 2> extent_textures;
  // When the first of them holds four f32 a texel whose last is this value
  // where the pass traced no ray: how the engine's rays are counted.
  std::optional<float> untraced = std::nullopt;
};

constexpr std::array<TracedPass, 5> kPasses{{
    {"shadow rays",
     "shadow-ray",
     PeerRays::Shadow,
     CacheRays::None,
     {{{"Shadow Moments Texture", {1, 1}}, {"Shadow Ray Hit Result Texture", {8, 4}}}}},
    {"reflection rays",
     "reflection-ray-tracing-",
     PeerRays::Mirror,
     CacheRays::None,
     {{{"Refl hit distance and eye-centric ray origin WS", {1, 1}}, {}}},
     -2.0F},
    {"diffuse GI rays",
     "trace-diffuse-rays",
     PeerRays::Diffuse,
     CacheRays::None,
     {{{"Candidate radiance", {1, 1}}, {}}}},
    {"cache diffuse rays", "trace-cache-diffuse-rays-", PeerRays::Sphere, CacheRays::Diffuse, {}},
    {"cache validation rays", "trace-cache-validation-rays-", PeerRays::Sphere, CacheRays::Validation, {}},
}};

struct PeerConstants {
  glm::mat4 clip_to_world;
  glm::vec3 eye;
  std::uint32_t width;
  glm::vec3 sun;
  std::uint32_t height;
  std::uint64_t tlas;
  std::uint64_t surfaces;
  std::uint64_t results;
  std::uint64_t instances;
  std::uint32_t mode;
  std::uint32_t seed;
  float max_t;
  std::uint32_t variant;    // PeerVariant bits
  std::uint64_t scene = 0;  // a `PeerScene`, for `MaterialHit`
};
static_assert(sizeof(PeerConstants) == 152);

// What the peer's rays do beyond (or short of) the plain rays, for floors
// that match a part of the engine's work: `OpaqueShadowRays` tests no
// candidate (as the engine's shadow rays with their opaque-rays toggle on),
// `ReadHitSurface` has each closest-hit ray read its hit triangle's corners
// and write its normal (a share of what the engine's kernels read at a hit),
// `CutOutTests` has closest-hit rays test the candidates on cut-out levels
// as the shadow rays do, `ShadeHit` has each closest-hit ray store its hit as
// the reflection rays do (its part, its vertex normal bent by a normal map at
// its texture coordinates, and the four values the reflection kernels write).
// `TexturedCutOuts` tests those candidates as the engine does, by their
// part's colour map, alpha factor and cutoff at the hit's texture coordinates
// (the rays go on through clear texels), in place of their corners;
// `SeeThroughView` has the rays from the view start where the camera sees a
// surface through the clear texels of the cut-out parts, as the engine's do.
// `MaterialHit` has each closest-hit ray do at its hit what the engine's
// diffuse GI rays do there: read the surface, the part's material record,
// its colour map and emission, the irradiance cache's entry of the hit's cell
// (voting for it, claiming it, the light its harmonics hold) and pick the
// light for the shadow ray (the sun or an emitter drawn by its power), and
// write the ray's result and its shadow ray's entry as they do.
// `HitShadowRay` (with `ReadHitSurface`) has each hit trace a shadow ray
// towards the sun from its surface, stopping at the first hit, its
// candidates tested as the ray's own were; with `MaterialHit` it traces
// instead the shadow ray the hit's light choice asks for, as the cache's
// rays trace one where theirs asks (stopping at the first hit, at most 16
// candidates tested by their maps). `CacheRayHit` has `MaterialHit`'s hits
// find their cache entry as the cache's rays do, by a plain read of the
// cell's word (no vote, claim or placement key), and read its light only at
// the qualities whose cache rays read it.
enum PeerVariant : std::uint32_t {
  Plain = 0,
  OpaqueShadowRays = 1,
  ReadHitSurface = 2,
  CutOutTests = 4,
  ShadeHit = 8,
  TexturedCutOuts = 16,
  SeeThroughView = 32,
  MaterialHit = 64,
  HitShadowRay = 128,
  CacheRayHit = 256,
};
// As many maps as the peer's kernel can bind: the cut-out parts' and, for
// `MaterialHit`, every part's colour maps.
constexpr std::size_t kCutOutMapSlots = 256;

struct PeerInstance {
  std::uint64_t positions;
  std::uint64_t indices;
  std::uint64_t normals;     // a packed word a vertex
  std::uint64_t tex_coords;  // two floats a vertex
  std::uint64_t parts;       // the level's part of each triangle
  std::uint64_t cut_outs;    // the level's cut-out test of each part (a `PeerCutOut` each)
  std::array<float, 12> rows;
};
static_assert(sizeof(PeerInstance) == 96);
struct PeerCutOut {
  std::uint32_t map = 0;  // the white map, for a part that is not cut out: it always blocks
  float alpha_factor = 1.0F;
  float alpha_cutoff = 0.0F;
  std::uint32_t material = ~0U;  // the part's material slot (the engine's global part index); none
};
// What `MaterialHit` reads beyond the surface, as the kernel's `SceneRecord`.
struct PeerScene {
  std::uint64_t materials = 0, cells = 0, lifetime = 0, harmonics = 0, placement = 0, lights = 0, light_sums = 0;
  std::uint32_t material_count = 0;
  std::uint32_t light_count = 0;
  float cell_size = 0.0F;
  std::uint32_t resolution = 0;
  float multiplier = 1.0F;
  std::uint32_t cache_light = 1;  // for `CacheRayHit`: 0 where the cache's rays read no light from it
  std::array<float, 4> camera{};
  std::array<float, 4> sun_colour{};
  std::array<float, 4> sky{};
};
static_assert(sizeof(PeerScene) == 128);
static_assert(sizeof(PeerCutOut) == 16);

// The normal map every shaded hit of the peer samples: as wide and high as
// the scene's larger material maps, with a tangent-space normal a texel that
// leans by a few degrees in a direction that varies from texel to texel.
constexpr std::uint32_t kPeerNormalMapSize = 1024;
std::vector<std::uint32_t> peer_normal_map() {
  std::vector<std::uint32_t> texels(std::size_t{kPeerNormalMapSize} * kPeerNormalMapSize);
  for (std::size_t i = 0; i < texels.size(); ++i) {
    const auto x = static_cast<std::uint32_t>(128 + ((i * 2654435761U) >> 27) % 32 - 16);
    const auto y = static_cast<std::uint32_t>(128 + ((i * 40503U) >> 9) % 32 - 16);
    texels[i] = x | (y << 8) | (250U << 16) | (255U << 24);
  }
  return texels;
}

// The raw ray-query program and the scene it traces.
struct RayQueryPeer {
  // Each instance takes the bottom level of the level of detail the world's
  // designation picks for it from `camera`, as the world's top level does.
  // `engine_levels`, when not empty, is the level the world's kernel
  // designated per node slot (the world's "Node Selected LOD Buffer"): the
  // peer takes that level, and counts the instances where the CPU's rule
  // picks another. `material_flags` holds per mesh of `geometry` its parts'
  // material flags, as the world builds their structures from them: a level
  // with an alpha-tested part (flag 1) is built cut out. The meshes' normals
  // and texture coordinates are read from `engine`'s buffers. `listed_parts`
  // holds per node slot its parts as the raster lists name them (the
  // material slot of each level's part), the cut-out ones among them;
  // `cut_outs` the cut-out parts' materials and the maps, with the material
  // records that name them.
  RayQueryPeer(const tavik_bench::SceneGeometry& geometry, const tavik_camera::Camera& camera,
               std::span<const std::byte> engine_levels, const std::vector<std::vector<std::uint32_t>>& material_flags,
               const std::map<std::uint32_t, std::vector<tavik_bench::NodeRasterPart>>& listed_parts,
               const tavik_bench::CutOutMaterials& cut_outs, api::Device& engine) {
    if (!device.has_ray_query()) return;
    selection = tavik_bench::select_levels(geometry, camera, engine_levels);
    lod_disagreements = selection.lod_disagreements;
    triangles = selection.triangles;
    placed_of_slot = selection.placed_of_slot;
    // Per (mesh, level) an instance takes: its buffers.
    std::vector<rv::TriangleMesh> levels;
    std::vector<rv::Buffer> indices;
    std::vector<rv::Buffer> level_parts;     // the part of each triangle of a level
    std::vector<rv::Buffer> level_cut_outs;  // the cut-out test of each part of a level
    std::vector<std::optional<rv::Buffer>> positions(geometry.meshes.size());
    std::vector<std::optional<std::array<rv::Buffer, 2>>> surfaces(geometry.meshes.size());
    std::vector<rv::TlasInstance> instances;
    std::vector<PeerInstance> records;
    for (const tavik_bench::SelectedLevel& level : selection.levels) {
      const tavik_bench::SceneMesh& mesh = geometry.meshes[level.mesh];
      const auto& streamed = *mesh.streamed;
      const std::uint32_t lod = level.lod;
      std::vector<PeerCutOut> part_cut_outs;
      const auto node_parts = listed_parts.find(level.first_slot);
      for (std::uint32_t part = 0; part < streamed.num_mesh_parts_per_lod[lod]; ++part) {
        const auto& record = streamed.lodded_mesh_parts.at(streamed.lod_part_offsets.at(lod) + part);
        const std::size_t first = record.index_byte_offset / 4;
        // The part's material, through the raster lists' part of this level with the same index range.
        PeerCutOut& tested = part_cut_outs.emplace_back();
        if (node_parts == listed_parts.end()) continue;
        for (const tavik_bench::NodeRasterPart& listed : node_parts->second) {
          const tavik_bench::NodeRasterPart at_level = tavik_bench::part_at_level(listed, lod);
          if (at_level.first_index != first) continue;
          if (tested.material == ~0U) {
            tested.material = at_level.draw_slot;
            ++material_parts;
          }
          const auto material = cut_outs.by_slot.find(at_level.draw_slot);
          if (material == cut_outs.by_slot.end()) continue;
          tested = {material->second.map, material->second.alpha_factor, material->second.alpha_cutoff,
                    at_level.draw_slot};
          ++textured_cut_out_parts;
          break;
        }
      }
      if (!positions[level.mesh]) {
        positions[level.mesh] = device.buffer(mesh.positions.size() * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                              std::as_bytes(std::span(mesh.positions)));
        surfaces[level.mesh] = surface_buffers(mesh, engine);
      }
      indices.push_back(device.buffer(level.indices.size() * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                      std::as_bytes(std::span(level.indices))));
      level_parts.push_back(device.buffer(level.parts.size() * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                          std::as_bytes(std::span(level.parts))));
      level_cut_outs.push_back(device.buffer(part_cut_outs.size() * sizeof(PeerCutOut),
                                             VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                             std::as_bytes(std::span(part_cut_outs))));
      // As the world's structures take them: part p of a level has the flags of the mesh's part p.
      bool cut_out = false;
      const auto& flags = material_flags.at(level.mesh);
      for (std::uint32_t part = 0; part < streamed.num_mesh_parts_per_lod[lod] && part < flags.size(); ++part) {
        cut_out = cut_out || (flags[part] & kAlphaTested) != 0;
      }
      cut_out_levels += cut_out ? 1 : 0;
      levels.push_back({mesh.positions, level.indices, cut_out});
    }
    // The top level takes its instances along the Morton curve through their
    // boxes' centres, as the world's does.
    for (const tavik_bench::SelectedInstance& selected : selection.instances) {
      const std::uint32_t mesh = geometry.instances[selected.instance].mesh;
      rv::TlasInstance& placed = instances.emplace_back();
      placed.mesh = selected.level;
      placed.mask = selected.placed.mask;
      placed.transform = selected.placed.rows;
      const auto& [normals, tex_coords] = *surfaces[mesh];
      records.push_back({positions[mesh]->address, indices[selected.level].address, normals.address, tex_coords.address,
                         level_parts[selected.level].address, level_cut_outs[selected.level].address,
                         placed.transform});
      cut_out_instances += levels[selected.level].cut_out ? 1 : 0;
    }
    tlas = device.build_scene(levels, instances);
    instance_count = instances.size();
    instance_records = device.buffer(records.size() * sizeof(PeerInstance), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                                     std::as_bytes(std::span(records)));
    // Every slot of the kernel's map array is bound: past the maps, the first (white) again.
    std::vector<rv::MapLevel> maps(
        cut_outs.maps.begin(),
        cut_outs.maps.begin() + static_cast<std::ptrdiff_t>(std::min(cut_outs.maps.size(), kCutOutMapSlots)));
    cut_out_maps = cut_outs.maps.size();
    material_records = device.buffer(cut_outs.records.size(), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, cut_outs.records);
    scene_record.materials = material_records.address;
    scene_record.material_count =
        static_cast<std::uint32_t>(cut_outs.records.size() / tavik_bench::kLayeredMaterialRecordBytes);
    if (maps.empty()) return;
    maps.resize(kCutOutMapSlots, maps.front());
    normal_map =
        device.sampled_map(kPeerNormalMapSize, kPeerNormalMapSize, peer_normal_map(), sizeof(PeerConstants), maps);
    pipeline = device.compute_pipeline(device.shader(rv::read_spirv(TAVIK_RAY_QUERY_PEER)), normal_map.layout);
  }

  // One dispatch over a `width` × `height` grid; its GPU seconds when `timed`.
  double trace(PeerConstants constants, bool timed) {
    return device.submit(
        [&](VkCommandBuffer commands) {
          vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
          vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, normal_map.layout, 0, 1, &normal_map.set, 0,
                                  nullptr);
          vkCmdPushConstants(commands, normal_map.layout, VK_SHADER_STAGE_ALL, 0, sizeof(constants), &constants);
          vkCmdDispatch(commands, (constants.width + 7) / 8, (constants.height + 7) / 8, 1);
        },
        timed);
  }

  // The GPU seconds of `rays` from the surfaces a `width` × `height` grid over the camera's view sees.
  double from_view(PeerRays rays, const tavik_camera::Camera& camera, const glm::vec3& sun, std::uint32_t width,
                   std::uint32_t height, PeerVariant variant = Plain) {
    reserve(width, height);
    PeerConstants constants{camera.current.clip_to_world,
                            glm::vec3(camera.current.position),
                            width,
                            glm::normalize(sun),
                            height,
                            tlas.address,
                            surfaces.address,
                            results.address,
                            instance_records.address,
                            static_cast<std::uint32_t>(PeerRays::Surfaces),
                            7,
                            kViewRayReach,
                            static_cast<PeerVariant>(variant & SeeThroughView)};
    trace(constants, false);
    constants.variant = variant;
    constants.mode = static_cast<std::uint32_t>(rays);
    constants.scene = scene.address;
    return timed(constants);
  }

  // The GPU seconds of one ray of the uniform sphere from each of `origins`,
  // reaching `max_t`, on a grid `kPointGridWidth` wide.
  double from_points(std::span<const glm::vec3> origins, float max_t, PeerVariant variant = Plain,
                     const glm::vec3& sun = glm::vec3(0.0F)) {
    const auto height = static_cast<std::uint32_t>((origins.size() + kPointGridWidth - 1) / kPointGridWidth);
    reserve(kPointGridWidth, height);
    auto* points = static_cast<glm::vec4*>(surfaces.mapped);
    for (std::size_t i = 0; i < std::size_t{kPointGridWidth} * height; ++i) {
      points[2 * i] = i < origins.size() ? glm::vec4(origins[i], 1.0F) : glm::vec4(0.0F);
      points[2 * i + 1] = glm::vec4(0.0F);
    }
    const glm::vec3 towards_sun = glm::length(sun) > 0.0F ? glm::normalize(sun) : sun;
    return timed({glm::mat4(1.0F), glm::vec3(0.0F), kPointGridWidth, towards_sun, height, tlas.address,
                  surfaces.address, results.address, instance_records.address,
                  static_cast<std::uint32_t>(PeerRays::Sphere), 7, max_t, variant, scene.address});
  }

  // The GPU seconds of the rays of a `width` × `height` grid, two vectors a
  // grid point in `rays`: its origin (w 1 where it has a ray) and direction;
  // `sun` (towards it) for `MaterialHit`'s light choice.
  double given(std::span<const glm::vec4> rays, std::uint32_t width, std::uint32_t height, const glm::vec3& eye,
               PeerVariant variant, const glm::vec3& sun = glm::vec3(0.0F)) {
    reserve(width, height);
    std::memcpy(surfaces.mapped, rays.data(), std::min<std::size_t>(rays.size_bytes(), surfaces.size));
    const glm::vec3 towards_sun = glm::length(sun) > 0.0F ? glm::normalize(sun) : sun;
    return timed({glm::mat4(1.0F), eye, width, towards_sun, height, tlas.address, surfaces.address, results.address,
                  instance_records.address, static_cast<std::uint32_t>(PeerRays::Given), 7, kViewRayReach, variant,
                  scene.address});
  }

  // What `MaterialHit` reads of the frame beyond the surface: copies of the
  // irradiance cache's cell words, entry lifetimes and harmonics (as the
  // frame holds them, with its cell size, resolution and camera), the
  // frame's emitters (seven words each), the indirect-light multiplier, the
  // sun's colour and the radiance a miss brings back.
  void take_scene(std::span<const std::byte> cells, std::span<const std::byte> lifetime,
                  std::span<const std::byte> harmonics, std::span<const std::byte> lights, float cell_size,
                  std::uint32_t resolution, const glm::vec3& camera, float multiplier, const glm::vec3& sun_colour,
                  const glm::vec3& sky) {
    const auto refill = [&](rv::Buffer& buffer, std::span<const std::byte> bytes) {
      if (buffer.size < bytes.size() || buffer.buffer == VK_NULL_HANDLE) {
        buffer = device.buffer(bytes.size(), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
      }
      std::memset(buffer.mapped, 0, buffer.size);
      std::memcpy(buffer.mapped, bytes.data(), bytes.size());
    };
    refill(cache_cells, cells);
    refill(cache_lifetime, lifetime);
    refill(cache_harmonics, harmonics);
    // No entry is being placed at a lower key than the first lookup's.
    const std::vector<std::uint32_t> unplaced(lifetime.size() / 4, ~0U);
    refill(cache_placement, std::as_bytes(std::span(unplaced)));
    const std::vector<float> sums = tavik_bench::emitter_running_sums(lights);
    refill(emitters, lights);
    refill(emitter_sums, std::as_bytes(std::span(sums)));
    scene_record.cells = cache_cells.address;
    scene_record.lifetime = cache_lifetime.address;
    scene_record.harmonics = cache_harmonics.address;
    scene_record.placement = cache_placement.address;
    scene_record.lights = emitters.address;
    scene_record.light_sums = emitter_sums.address;
    scene_record.light_count = static_cast<std::uint32_t>(sums.size());
    scene_record.cell_size = cell_size;
    scene_record.resolution = resolution;
    scene_record.multiplier = multiplier;
    scene_record.camera = {camera.x, camera.y, camera.z, 0.0F};
    scene_record.sun_colour = {sun_colour.x, sun_colour.y, sun_colour.z, 0.0F};
    scene_record.sky = {sky.x, sky.y, sky.z, 0.0F};
    const PeerScene record = scene_record;
    refill(scene, std::as_bytes(std::span(&record, 1)));
  }

  // Of the hits of the last timed `MaterialHit` dispatch, how many asked for
  // a shadow ray and how many brought back light.
  tavik_bench::DiffuseHitShares material_hit_shares() const {
    const std::uint64_t points = std::uint64_t{grid[0]} * grid[1];
    const auto* words = static_cast<const std::byte*>(results.mapped);
    const std::span<const std::byte> written(words + points * 4, points * 11 * 4);
    return tavik_bench::diffuse_hit_shares(written, 11, written.subspan(16), 11, points);
  }

  // Of the hits of the last timed `HitShadowRay` dispatch (without
  // `MaterialHit`), how many traced a shadow ray and how many found it blocked.
  std::pair<std::uint64_t, std::uint64_t> hit_shadow_rays() const {
    const auto* t = static_cast<const float*>(results.mapped);
    const std::uint64_t points = std::uint64_t{grid[0]} * grid[1];
    std::pair<std::uint64_t, std::uint64_t> rays{0, 0};
    for (std::uint64_t i = 0; i < points; ++i) {
      rays.first += t[points + 4 * i + 3] > 0.25F ? 1 : 0;
      rays.second += t[points + 4 * i + 3] > 0.75F ? 1 : 0;
    }
    return rays;
  }

  // Of the hits of the last timed `MaterialHit | HitShadowRay` dispatch, how
  // many traced the shadow ray their light choice asked for (a length above
  // 0) and how many found it blocked.
  std::pair<std::uint64_t, std::uint64_t> material_hit_shadow_rays() const {
    const auto* t = static_cast<const float*>(results.mapped);
    const std::uint64_t points = std::uint64_t{grid[0]} * grid[1];
    std::pair<std::uint64_t, std::uint64_t> rays{0, 0};
    for (std::uint64_t i = 0; i < points; ++i) {
      const float* written = t + points + 11 * i;
      if (!(written[8] > 0.0F)) continue;
      std::uint32_t word = 0;
      std::memcpy(&word, written + 10, 4);
      ++rays.first;
      rays.second += glm::unpackHalf2x16(word).y > 0.5F ? 1 : 0;
    }
    return rays;
  }

  // The hit distances of the last timed dispatch, one a grid point (-1 a
  // miss, below it none traced), and the points the view's surfaces gave the
  // last dispatch from the view (two vectors a grid point: the lifted point,
  // w 0 without one, and its normal).
  std::span<const float> distances() const {
    return {static_cast<const float*>(results.mapped), std::size_t{grid[0]} * grid[1]};
  }
  std::span<const glm::vec4> view_points() const {
    return {static_cast<const glm::vec4*>(surfaces.mapped), std::size_t{grid[0]} * grid[1] * 2};
  }

  // Of the hits of the last timed `ShadeHit` dispatch, how many stored their
  // distance, a part, an octahedral normal and texture coordinates in [0, 1):
  // what shows the shading done.
  std::uint64_t shaded_hits() const {
    const auto* t = static_cast<const float*>(results.mapped);
    const std::uint64_t points = std::uint64_t{grid[0]} * grid[1];
    std::uint64_t shaded = 0;
    for (std::uint64_t i = 0; i < points; ++i) {
      const float* stored = t + points + i * 10;
      std::uint32_t part = 0;
      std::memcpy(&part, stored + 4, 4);
      const bool normal = std::abs(stored[5]) <= 1.0F && std::abs(stored[6]) <= 1.0F;
      const bool uv = stored[7] >= 0.0F && stored[7] < 1.0F && stored[8] >= 0.0F && stored[8] < 1.0F;
      shaded += t[i] >= 0.0F && stored[3] == t[i] && part != ~0U && normal && uv ? 1 : 0;
    }
    return shaded;
  }

  // Of the grid points of the last timed shadow dispatch, the share the sun
  // does not reach: those whose ray hit and those whose surface faces away
  // from it (which trace none), as the engine's shadow mask counts them.
  double blocked_share() const {
    const auto* t = static_cast<const float*>(results.mapped);
    const auto* points = static_cast<const glm::vec4*>(surfaces.mapped);
    const std::uint64_t count = std::uint64_t{grid[0]} * grid[1];
    std::uint64_t blocked = 0;
    for (std::uint64_t i = 0; i < count; ++i)
      blocked += t[i] >= 0.0F || (points[2 * i].w != 0.0F && t[i] == kUnwritten);
    return count == 0 ? 0.0 : static_cast<double>(blocked) / static_cast<double>(count);
  }

  // The rays the last timed dispatch traced (the results it wrote), and how many of them hit.
  std::pair<std::uint64_t, std::uint64_t> rays_traced() const {
    const auto* t = static_cast<const float*>(results.mapped);
    std::pair<std::uint64_t, std::uint64_t> rays{0, 0};
    for (std::uint64_t i = 0; i < std::uint64_t{grid[0]} * grid[1]; ++i) {
      rays.first += t[i] != kUnwritten ? 1 : 0;
      rays.second += t[i] >= 0.0F ? 1 : 0;
    }
    return rays;
  }

 private:
  // What no traced ray writes as its result.
  static constexpr float kUnwritten = -2.0F;
  // How far the rays from the view's surfaces reach.
  static constexpr float kViewRayReach = 10000.0F;

  void reserve(std::uint32_t width, std::uint32_t height) {
    grid = {width, height};
    if (surfaces.size < std::uint64_t{width} * height * 32) {
      surfaces = device.buffer(std::uint64_t{width} * height * 32, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
      // A hit distance a grid point, then the hit normals of `ReadHitSurface`,
      // the ten words of `ShadeHit` or the eleven of `MaterialHit`.
      results = device.buffer(std::uint64_t{width} * height * 4 * 12, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
    }
  }

  // A mesh's vertex normals and texture coordinates as the peer's rays read
  // them; zeros (as many as its vertices) where it has none.
  std::array<rv::Buffer, 2> surface_buffers(const tavik_bench::SceneMesh& mesh, api::Device& engine) {
    const std::size_t vertices = mesh.positions.size() / 3;
    const auto uploaded = [&](std::vector<std::byte> bytes, std::size_t bytes_a_vertex) {
      if (bytes.size() < vertices * bytes_a_vertex) bytes.assign(vertices * bytes_a_vertex, std::byte{0});
      return device.buffer(bytes.size(), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, bytes);
    };
    return {uploaded(tavik_bench::read_buffer(engine, mesh.streamed->buffers.normals), 4),
            uploaded(tavik_bench::read_buffer(engine, mesh.streamed->buffers.texture_coordinates_0), 8)};
  }

  double timed(const PeerConstants& constants) {
    trace(constants, false);  // the driver compiles the pipeline on first use
    double total = 0;
    for (int run = 0; run < kPeerRuns; ++run) {
      std::fill_n(static_cast<float*>(results.mapped), std::uint64_t{grid[0]} * grid[1], kUnwritten);
      total += trace(constants, true);
    }
    return total / kPeerRuns;
  }

 public:
  rv::Device device;
  rv::AccelerationStructure tlas;
  rv::Buffer instance_records, surfaces, results;
  rv::Device::SampledMap normal_map;
  VkPipeline pipeline = VK_NULL_HANDLE;
  // `MaterialHit`'s reads: the material records, the cache's copies, the emitters, and their record.
  rv::Buffer material_records, cache_cells, cache_lifetime, cache_harmonics, cache_placement, emitters, emitter_sums,
      scene;
  PeerScene scene_record;
  std::uint64_t material_parts = 0;  // level parts with a material slot
  std::array<std::uint32_t, 2> grid{};
  std::uint64_t instance_count = 0;
  std::uint64_t triangles = 0;  // of every instance's level
  // Instances whose level the world's kernel and the CPU's rule pick differently.
  std::uint64_t lod_disagreements = 0;
  // The instances and levels taken, whose index lists the structures were built from.
  tavik_bench::LevelSelection selection;
  // The level each placed instance takes, its transform and mask, by node slot.
  std::map<std::uint32_t, tavik_bench::PlacedLevel> placed_of_slot;
  // Levels and instances built cut out.
  std::uint64_t cut_out_levels = 0;
  std::uint64_t cut_out_instances = 0;
  // Parts of the levels tested by their material's map, and the maps read (the first white).
  std::uint64_t textured_cut_out_parts = 0;
  std::size_t cut_out_maps = 0;

 private:
  static constexpr std::uint32_t kAlphaTested = 1;
};

// Gives every instance of `geometry` that the world draws from an animated
// copy (the wind's swaying and the water's waves, a skinned or a cloth mesh)
// a mesh of its own whose positions are those the copy's structures were
// last built or refitted from (of the two position buffers, the one the
// frame of that update wrote), as the world's top level traces it; the
// mesh's own positions are its rest pose. Returns how many instances took
// their copy's positions and how many copies could not be read whole.
struct AnimatedCopies {
  std::uint64_t instances = 0;
  std::uint64_t unread = 0;
};
AnimatedCopies take_animated_positions(api::Device& device, const tavik_scene_runtime::world::World& world,
                                       const tavik_scene_runtime::world::ComposedBlases& blases,
                                       tavik_bench::SceneGeometry& geometry) {
  AnimatedCopies taken;
  std::map<const tavik_scene_runtime::blas_composer::Blas*, std::optional<std::uint32_t>> mesh_of_copy;
  for (tavik_bench::SceneInstance& instance : geometry.instances) {
    const auto& mesh = world.hierarchy().node(instance.slot).mesh;
    const tavik_scene_runtime::blas_composer::Blas* blas = mesh ? blases.blas_of(mesh->key()) : nullptr;
    if (blas == nullptr || !blas->animated_positions || !blas->last_update_frame) continue;
    auto [at, added] = mesh_of_copy.try_emplace(blas);
    if (added) {
      const std::vector<std::byte> bytes =
          tavik_bench::read_buffer(device, (*blas->animated_positions)[1 - *blas->last_update_frame % 2]);
      tavik_bench::SceneMesh copy = geometry.meshes[instance.mesh];
      if (bytes.size() < copy.positions.size() * sizeof(float)) {
        ++taken.unread;
        continue;
      }
      std::memcpy(copy.positions.data(), bytes.data(), copy.positions.size() * sizeof(float));
      at->second = static_cast<std::uint32_t>(geometry.meshes.size());
      geometry.meshes.push_back(std::move(copy));
    }
    if (!at->second) continue;
    instance.mesh = *at->second;
    ++taken.instances;
  }
  return taken;
}

// The instances where the world's top level and the peer's differ.
std::uint64_t top_level_differences(const RayQueryPeer& peer, std::span<const std::byte> engine_records,
                                    const tavik_scene_runtime::world::World& world,
                                    const tavik_scene_runtime::world::ComposedBlases& blases) {
  return tavik_bench::top_level_differences(peer.placed_of_slot, engine_records, world, blases);
}

// The trace grid of a pass that starts from the view, in the frame after
// this one (none when the frame has no texture that tells it), and the rays
// the engine traced where the texture tells them.
struct TraceGrid {
  std::optional<std::array<std::uint32_t, 2>> extent;
  std::optional<std::uint64_t> engine_rays;
  std::uint64_t engine_hits = 0;  // of those rays, the ones with a hit distance
};
TraceGrid trace_grid(tavik_bench::BenchmarkScene& scene, const TracedPass& pass) {
  std::vector<std::string_view> names;
  for (const auto& [name, texels] : pass.extent_textures) {
    if (!name.empty()) names.push_back(name);
  }
  const auto answers = scene.inspect(names);
  TraceGrid grid;
  for (std::size_t i = 0; i < pass.extent_textures.size(); ++i) {
    const auto& [name, texels] = pass.extent_textures[i];
    const auto found = answers.find(name);
    if (found == answers.end() || !found->second.texture) continue;
    const auto& layout = *found->second.texture;
    grid.extent = {layout.width * texels[0], layout.height * texels[1]};
    if (i == 0 && pass.untraced && layout.bytes_per_block == 16) {
      const std::vector<std::byte>& bytes = found->second.contents;
      std::uint64_t rays = 0;
      for (std::uint32_t y = 0; y < layout.height; ++y) {
        for (std::uint32_t x = 0; x < layout.width; ++x) {
          const std::size_t at = std::size_t{layout.row_pitch} * y + std::size_t{x} * 16 + 12;
          float w = *pass.untraced;
          if (at + 4 <= bytes.size()) std::memcpy(&w, bytes.data() + at, 4);
          rays += w != *pass.untraced ? 1 : 0;
          grid.engine_hits += w >= 0.0F ? 1 : 0;
        }
      }
      grid.engine_rays = rays;
    }
    return grid;
  }
  return grid;
}

// The reflection rays of the frame after this one, as the engine traced
// them: from every texel of its trace extent with a ray, the origin the
// hit-distance texture holds (from the eye) and the direction "Reflection
// Directions" holds (octahedral, two unorm halves), two vectors a texel (none
// where the texel has no ray), over that extent; empty where the frame has
// neither texture.
struct EngineRays {
  std::vector<glm::vec4> rays;
  std::uint32_t width = 0, height = 0;
  std::uint64_t count = 0;
};
EngineRays engine_reflection_rays(tavik_bench::BenchmarkScene& scene, const glm::vec3& eye) {
  constexpr std::string_view kOrigins = "Refl hit distance and eye-centric ray origin WS";
  constexpr std::string_view kDirections = "Reflection Directions";
  constexpr std::array kNames{kOrigins, kDirections};
  const auto answers = scene.inspect(kNames);
  const auto origins = answers.find(kOrigins);
  const auto directions = answers.find(kDirections);
  if (origins == answers.end() || directions == answers.end() || !origins->second.texture ||
      !directions->second.texture || origins->second.texture->bytes_per_block != 16 ||
      directions->second.texture->bytes_per_block != 4) {
    return {};
  }
  const auto& o = *origins->second.texture;
  const auto& d = *directions->second.texture;
  EngineRays out{std::vector<glm::vec4>(std::size_t{o.width} * o.height * 2, glm::vec4(0.0F)), o.width, o.height, 0};
  for (std::uint32_t y = 0; y < std::min(o.height, d.height); ++y) {
    for (std::uint32_t x = 0; x < std::min(o.width, d.width); ++x) {
      const std::size_t at = std::size_t{o.row_pitch} * y + std::size_t{x} * 16;
      const std::size_t direction_at = std::size_t{d.row_pitch} * y + std::size_t{x} * 4;
      if (at + 16 > origins->second.contents.size() || direction_at + 4 > directions->second.contents.size()) continue;
      glm::vec4 origin;
      std::uint32_t packed = 0;
      std::memcpy(&origin, origins->second.contents.data() + at, 16);
      std::memcpy(&packed, directions->second.contents.data() + direction_at, 4);
      if (origin.w == -2.0F) continue;  // no ray
      // As the engine decodes it.
      const glm::vec2 e = glm::unpackUnorm2x16(packed) * 2.0F - 1.0F;
      glm::vec3 n(e, 1.0F - std::abs(e.x) - std::abs(e.y));
      if (n.z < 0.0F) {
        n = glm::vec3((1.0F - std::abs(n.y)) * (n.x >= 0.0F ? 1.0F : -1.0F),
                      (1.0F - std::abs(n.x)) * (n.y >= 0.0F ? 1.0F : -1.0F), n.z);
      }
      const std::size_t point = std::size_t{y} * o.width + x;
      out.rays[2 * point] = glm::vec4(glm::vec3(origin) + eye, 1.0F);
      out.rays[2 * point + 1] = glm::vec4(glm::normalize(n), 0.0F);
      ++out.count;
    }
  }
  return out;
}

// The origin of every ray of one of the cache's passes in the frame after
// this one: each entry's diffuse rays, or as many of them as the validation
// re-traces.
std::vector<glm::vec3> cache_ray_origins(tavik_bench::BenchmarkScene& scene, CacheRays cache) {
  constexpr std::array kBuffers{tavik_bench::kCacheAllocation, tavik_bench::kCacheData, tavik_bench::kCacheOrigins};
  const auto answers = scene.inspect({}, kBuffers);
  if (answers.size() != kBuffers.size()) return {};
  const std::uint32_t validation_rays =
      std::min(tavik_global_illumination::kClipmapValidationCount.get(), kCacheRaysPerEntry);
  std::vector<glm::vec3> origins;
  for (const tavik_bench::TracedCacheEntry& entry :
       tavik_bench::traced_cache_entries(answers.at(std::string(tavik_bench::kCacheAllocation)).contents,
                                         answers.at(std::string(tavik_bench::kCacheData)).contents,
                                         answers.at(std::string(tavik_bench::kCacheOrigins)).contents)) {
    const std::uint32_t rays = cache == CacheRays::Validation ? std::min(entry.rays, validation_rays) : entry.rays;
    origins.insert(origins.end(), rays, glm::vec3(entry.origin[0], entry.origin[1], entry.origin[2]));
  }
  return origins;
}

// How far the cache's rays reach at its trace quality.
float cache_ray_reach() {
  switch (tavik_global_illumination::kClipmapTraceQuality.get()) {
    case tavik_global_illumination::GlobalIlluminationQualitySettings::Low: return 64.0F;
    case tavik_global_illumination::GlobalIlluminationQualitySettings::Medium: return 512.0F;
    case tavik_global_illumination::GlobalIlluminationQualitySettings::High: break;
  }
  return 4096.0F;
}

// The share of the shadow pass's traced pixels the sun does not reach in
// the frame after this one, from its mask (a bit a pixel, 8 × 4 pixels a
// word) over its trace extent of `pixels`; none where the frame has no mask.
std::optional<double> engine_blocked_share(tavik_bench::BenchmarkScene& scene, std::uint64_t pixels) {
  constexpr std::string_view kMask = "Shadow Ray Hit Result Texture";
  const auto answers = scene.inspect(std::array{kMask});
  const auto found = answers.find(kMask);
  if (found == answers.end() || !found->second.texture || found->second.texture->bytes_per_block != 4) return {};
  const auto& layout = *found->second.texture;
  std::uint64_t blocked = 0;
  for (std::uint32_t y = 0; y < layout.height; ++y) {
    for (std::uint32_t x = 0; x < layout.width; ++x) {
      const std::size_t at = std::size_t{layout.row_pitch} * y + std::size_t{x} * 4;
      std::uint32_t word = 0;
      if (at + 4 <= found->second.contents.size()) std::memcpy(&word, found->second.contents.data() + at, 4);
      blocked += static_cast<std::uint64_t>(std::popcount(word));
    }
  }
  return pixels == 0 ? std::nullopt : std::optional(static_cast<double>(blocked) / static_cast<double>(pixels));
}

// Whether every hit of the peer's last `ShadeHit` dispatch stored its
// shading; fails the case where not: a floor that skipped part of the
// shading would pass for a cheaper one.
bool check_shaded(benchmark::State& state, const RayQueryPeer& peer) {
  const std::uint64_t shaded = peer.shaded_hits();
  const std::uint64_t hits = peer.rays_traced().second;
  if (shaded == hits) return true;
  state.SkipWithError(
      fmt::format("the shading peer stored no shading for {} of its {} hits", hits - shaded, hits).c_str());
  return false;
}

// The floor of the cache's passes that does their work per ray and no more
// (`over_working_peer`, the cache passes' headline): the textured floor's
// rays from the cache's origins (`textured`: their cut-out candidates tested
// by their maps, at most 16) whose hits do what the cache's kernels do at
// theirs (`MaterialHit`: the surface, the part's material and its colour map,
// the light choice; `CacheRayHit`: the entry of the hit's cell found by a
// plain read, its light only at the qualities whose rays read it) and trace
// the shadow ray that choice asks for, no other (`HitShadowRay`), over the
// cache, emitters and sun of the frame after this one. The cache's kernels
// keep no record of their shadow rays; they trace one where the light choice
// asks, and with no emitter list that is every hit whose surface (its vertex
// normal turned to the ray's side) faces the sun, as the shadowed floor's
// (`sun_facing`, by the triangle's side) do but where the two normals part.
// The case fails where the floor's count parts from that one by more than
// `kCacheShadowRayShareTolerance` of its hits, or, with emitters, falls
// below it (each emitter's ray adds to the sun's), and where its shadow rays
// find no blocker.
bool cache_working_floor(benchmark::State& state, tavik_bench::BenchmarkScene& scene, RayQueryPeer& peer,
                         const std::function<double(PeerVariant)>& peer_time, double engine_seconds,
                         PeerVariant textured, std::uint64_t sun_facing) {
  constexpr std::string_view kCells = "Irradiance cache clipmap buffer data";
  constexpr std::string_view kLifetime = "Irradiance cache lifetime data";
  constexpr std::string_view kHarmonics = "Irradiance spherical harmonics";
  constexpr std::string_view kLights = "Emissive triangle lights";
  constexpr std::array kBuffers{kCells, kLifetime, kHarmonics, kLights};
  const auto answers = scene.inspect({}, kBuffers);
  for (const std::string_view name : {kCells, kLifetime, kHarmonics}) {
    if (!answers.contains(name)) {
      state.SkipWithError(fmt::format("the frame has no \"{}\" for the cache's working floor", name).c_str());
      return false;
    }
  }
  const auto contents = [&](std::string_view name) -> std::span<const std::byte> {
    const auto found = answers.find(name);
    return found == answers.end() ? std::span<const std::byte>() : std::span(found->second.contents);
  };
  const tavik_sky::Sky* sky = scene.composer().sky();
  if (sky == nullptr) {
    state.SkipWithError("the frame has no sky for the cache's working floor's light choice");
    return false;
  }
  const auto sun = sky->sun_disk_constants();
  namespace gi = tavik_global_illumination;
  peer.take_scene(contents(kCells), contents(kLifetime), contents(kHarmonics), contents(kLights),
                  gi::kClipmapVoxelSize.get(), gi::kClipmapResolution.get(),
                  glm::vec3(scene.composer().camera().current.position), gi::kIndirectLightMultiplier.get(),
                  glm::vec3(sun.color[0], sun.color[1], sun.color[2]), glm::vec3(0.1F));
  peer.scene_record.cache_light =
      gi::kClipmapTraceQuality.get() != gi::GlobalIlluminationQualitySettings::Low ? 1U : 0U;
  const PeerScene record = peer.scene_record;
  std::memcpy(peer.scene.mapped, &record, sizeof(record));
  const double working_peer = peer_time(static_cast<PeerVariant>(textured | MaterialHit | HitShadowRay | CacheRayHit));
  const std::uint64_t hits = peer.rays_traced().second;
  const auto [shadow_rays, blocked] = peer.material_hit_shadow_rays();
  state.counters["working_peer_ms"] = working_peer * 1e3;
  state.counters["over_working_peer"] = engine_seconds / working_peer;
  state.counters["working_peer_shadow_rays"] = static_cast<double>(shadow_rays);
  state.counters["working_peer_blocked_shadow_rays"] = static_cast<double>(blocked);
  state.counters["working_peer_shadow_ray_share"] =
      static_cast<double>(shadow_rays) / static_cast<double>(std::max<std::uint64_t>(hits, 1));
  state.counters["peer_emitters"] = static_cast<double>(peer.scene_record.light_count);
  const double apart = (static_cast<double>(shadow_rays) - static_cast<double>(sun_facing)) /
                       static_cast<double>(std::max<std::uint64_t>(hits, 1));
  state.counters["working_peer_shadow_rays_apart"] = apart;
  if (peer.scene_record.light_count == 0 ? std::abs(apart) > kCacheShadowRayShareTolerance
                                         : apart < -kCacheShadowRayShareTolerance) {
    state.SkipWithError(fmt::format("the working floor traced {} shadow rays from its {} hits, the engine's rule "
                                    "{} (its hits facing the sun, with {} emitters): {:.4f} of the hits apart",
                                    shadow_rays, hits, sun_facing, peer.scene_record.light_count, apart)
                            .c_str());
    return false;
  }
  if (shadow_rays > 0 && blocked == 0) {
    state.SkipWithError("the working floor's shadow rays found no blocker from any hit");
    return false;
  }
  return true;
}

// The textured diffuse GI floor whose hits also do the engine's work at a
// hit (`MaterialHit`), over the irradiance cache and the emitters of the
// frame after this one, tracing that frame's own diffuse rays (read back as
// its preparation wrote them) over that frame's world: the peer is built
// again (`rebuild`, into `built`) once that frame has finished, from its
// levels, node transforms and the animated copies' positions as its refits
// took them, which the wind moves every frame. `over_material_peer`. The
// case fails where that frame's rays or cache cannot be read, where the
// peer cannot be built over it, where the floor was given
// another ray than the engine traced, where its rays find other hits than
// the engine's more often than `kOtherHitShareTolerance`, where its hits
// bring back light less than `kLitShareAtLeast` times as often as the
// engine's (a dead copy of the cache, or black maps, bring back none), and
// where the shares of the hits asking for a shadow ray (the light choice's
// outcome) lie more than `kShadowRayShareTolerance` apart. Beside it, the
// same floor over rays of its own from the surfaces it sees (`own_rays_`
// counters), and how far its view's points and normals leave the engine's.
bool material_floor(benchmark::State& state, tavik_bench::BenchmarkScene& scene, std::unique_ptr<RayQueryPeer>& built,
                    const std::function<std::string()>& rebuild, double engine_seconds, PeerVariant textured) {
  constexpr std::string_view kRays = "Diffuse Ray and results buffer";
  constexpr std::string_view kShadowRays = "Diffuse Ray NEE buffer";
  constexpr std::string_view kCells = "Irradiance cache clipmap buffer data";
  constexpr std::string_view kLifetime = "Irradiance cache lifetime data";
  constexpr std::string_view kHarmonics = "Irradiance spherical harmonics";
  constexpr std::string_view kLights = "Emissive triangle lights";
  constexpr std::array kBuffers{kRays, kShadowRays, kCells, kLifetime, kHarmonics, kLights};
  // The rays as the preparation wrote them, before the trace wrote its results over them.
  constexpr std::array kPrepared{std::pair{kRays, std::uint32_t{1}}};
  const std::string prepared_name = fmt::format("{}@1", kRays);
  // The peer is built again over the frame read, once it has finished.
  std::optional<std::string> unbuilt;
  const auto answers = scene.inspect({}, kBuffers, [&] { unbuilt = rebuild(); }, kPrepared);
  if (!unbuilt || !unbuilt->empty() || built == nullptr) {
    state.SkipWithError(
        fmt::format("the material floor's peer over the read frame: {}", unbuilt.value_or("the frame was not drawn"))
            .c_str());
    return false;
  }
  RayQueryPeer& peer = *built;
  for (const std::string_view name :
       {kRays, kShadowRays, kCells, kLifetime, kHarmonics, std::string_view(prepared_name)}) {
    if (!answers.contains(name)) {
      state.SkipWithError(fmt::format("the frame has no \"{}\" for the material floor", name).c_str());
      return false;
    }
  }
  const auto contents = [&](std::string_view name) -> std::span<const std::byte> {
    const auto found = answers.find(name);
    return found == answers.end() ? std::span<const std::byte>() : std::span(found->second.contents);
  };
  const std::span<const std::byte> engine_results = contents(kRays);
  const tavik_bench::DiffuseHitShares engine =
      tavik_bench::diffuse_hit_shares(engine_results, 4, contents(kShadowRays), 7, engine_results.size() / 16);
  const tavik_sky::Sky* sky = scene.composer().sky();
  if (sky == nullptr) {
    state.SkipWithError("the frame has no sky for the material floor's light choice");
    return false;
  }
  const auto sun = sky->sun_disk_constants();
  const glm::vec3 direction(sun.direction[0], sun.direction[1], sun.direction[2]);
  state.counters["engine_light_list_bytes"] = static_cast<double>(contents(kLights).size());
  // Of the engine's hits asking for a shadow ray, those whose ray goes elsewhere than to the sun: to an emitter.
  {
    const std::span<const std::byte> shadow_rays = contents(kShadowRays);
    std::uint64_t asking = 0, to_emitters = 0;
    for (std::size_t at = 0; at + 28 <= shadow_rays.size(); at += 28) {
      float length = 0.0F;
      std::memcpy(&length, shadow_rays.data() + at + 16, 4);
      if (!(length > 0.0F)) continue;
      ++asking;
      const std::vector<glm::vec4> towards = tavik_bench::prepared_diffuse_rays(shadow_rays.subspan(at, 16), 1);
      to_emitters += glm::dot(glm::vec3(towards[1]), glm::normalize(direction)) < 0.999F ? 1 : 0;
    }
    state.counters["engine_emitter_ray_share"] =
        asking == 0 ? 0.0 : static_cast<double>(to_emitters) / static_cast<double>(asking);
  }
  namespace gi = tavik_global_illumination;
  const auto take_scene = [&] {
    peer.take_scene(contents(kCells), contents(kLifetime), contents(kHarmonics), contents(kLights),
                    gi::kClipmapVoxelSize.get(), gi::kClipmapResolution.get(),
                    glm::vec3(scene.composer().camera().current.position), gi::kIndirectLightMultiplier.get(),
                    glm::vec3(sun.color[0], sun.color[1], sun.color[2]), glm::vec3(0.1F));
  };
  const TraceGrid grid = trace_grid(scene, kPasses[2]);
  if (!grid.extent) {
    state.SkipWithError("the frame has no texture of the diffuse rays' extent");
    return false;
  }
  const auto [width, height] = *grid.extent;
  const std::size_t points = std::size_t{width} * height;
  const std::vector<glm::vec4> rays = tavik_bench::prepared_diffuse_rays(contents(prepared_name), points);
  if (engine_results.size() != points * 16) {
    state.SkipWithError(fmt::format("the frame's diffuse rays are {} bytes, not {} grid points' four words",
                                    engine_results.size(), points)
                            .c_str());
    return false;
  }

  // The floor's own rays, from the surfaces it sees, and how far its view leaves the engine's rays' origins.
  take_scene();
  const auto eye = glm::vec3(scene.composer().camera().current.position);
  peer.from_view(PeerRays::Diffuse, scene.composer().camera(), direction, width, height,
                 static_cast<PeerVariant>(textured | TexturedCutOuts | SeeThroughView | MaterialHit));
  const tavik_bench::DiffuseHitShares own = peer.material_hit_shares();
  state.counters["own_rays_material_peer_shadow_ray_share"] = own.asking_share();
  state.counters["own_rays_material_peer_lit_share"] = own.lit_share();
  {
    const std::span<const glm::vec4> seen = peer.view_points();
    std::uint64_t either = 0, elsewhere = 0, both = 0, below = 0;
    for (std::size_t i = 0; i < points; ++i) {
      const bool engine_ray = rays[2 * i].w != 0.0F;
      const bool floor_ray = seen[2 * i].w != 0.0F;
      if (!engine_ray && !floor_ray) continue;
      ++either;
      const glm::vec3 at(rays[2 * i]);
      const glm::vec3 floor_at(seen[2 * i]);
      if (engine_ray != floor_ray || glm::distance(at, floor_at) > 0.01F * glm::distance(at, eye) + 0.01F) {
        ++elsewhere;
        continue;
      }
      ++both;
      below += glm::dot(glm::vec3(rays[2 * i + 1]), glm::vec3(seen[2 * i + 1])) < 0.0F ? 1 : 0;
    }
    state.counters["own_rays_origin_elsewhere_share"] =
        either == 0 ? 0.0 : static_cast<double>(elsewhere) / static_cast<double>(either);
    state.counters["engine_rays_below_own_normal_share"] =
        both == 0 ? 0.0 : static_cast<double>(below) / static_cast<double>(both);
  }

  // The engine's rays.
  take_scene();
  const double material_peer = peer.given(
      rays, width, height, eye, static_cast<PeerVariant>(textured | TexturedCutOuts | MaterialHit), direction);
  const tavik_bench::DiffuseHitShares floor = peer.material_hit_shares();
  const tavik_bench::RayAgreement agreement = tavik_bench::ray_agreement(engine_results, rays, peer.distances());
  state.counters["material_peer_ms"] = material_peer * 1e3;
  state.counters["over_material_peer"] = engine_seconds / material_peer;
  state.counters["peer_emitters"] = static_cast<double>(peer.scene_record.light_count);
  state.counters["peer_material_parts"] = static_cast<double>(peer.material_parts);
  state.counters["engine_diffuse_rays"] = static_cast<double>(agreement.rays);
  state.counters["material_peer_other_hit_share"] = agreement.other_hit_share();
  state.counters["engine_shadow_ray_share"] = engine.asking_share();
  state.counters["material_peer_shadow_ray_share"] = floor.asking_share();
  state.counters["engine_lit_share"] = engine.lit_share();
  state.counters["material_peer_lit_share"] = floor.lit_share();
  if (agreement.rays == 0 || agreement.other_directions != 0) {
    state.SkipWithError(fmt::format("the material floor was given {} of the engine's {} diffuse rays in another "
                                    "direction or not at all",
                                    agreement.other_directions, agreement.rays)
                            .c_str());
    return false;
  }
  {
    // How near the floor's nearer hits lie: a share of them within a hand's breadth of the ray's origin.
    std::uint64_t nearer = 0, close = 0;
    const std::span<const float> found = peer.distances();
    for (std::size_t i = 0; i < points && i < found.size(); ++i) {
      std::uint32_t word = 0;
      std::memcpy(&word, engine_results.data() + i * 16 + 12, 4);
      const tavik_bench::DiffuseSample sample = tavik_bench::unpack_diffuse_sample(word);
      if (!sample.traced || found[i] < 0.0F) continue;
      if (sample.distance >= 0.0F && found[i] >= sample.distance * (1.0F - tavik_bench::kSampleDistanceTolerance))
        continue;
      ++nearer;
      close += found[i] < 0.1F ? 1 : 0;
    }
    state.counters["material_peer_other_hits_within_0.1"] =
        nearer == 0 ? 0.0 : static_cast<double>(close) / static_cast<double>(nearer);
  }
  // A case that fails reports no counters: the log keeps them.
  std::string figures;
  for (const auto& [name, counter] : state.counters) figures += fmt::format(" {}={:.4g}", name, counter.value);
  fmt::print(stderr, "material floor, camera {} kind {}:{}\n", state.range(3), state.range(0), figures);
  if (agreement.other_hit_share() > kOtherHitShareTolerance) {
    state.SkipWithError(fmt::format("the material floor found other hits than the engine for {} of its {} diffuse "
                                    "rays, more than {} of them: {} of the engine's hits missed, {} hits where it "
                                    "missed, {} nearer and {} farther",
                                    agreement.other_hits, agreement.rays, kOtherHitShareTolerance, agreement.missed,
                                    agreement.extra, agreement.nearer, agreement.farther)
                            .c_str());
    return false;
  }
  if (engine.hits == 0 || floor.hits == 0) {
    state.SkipWithError(
        fmt::format("the engine's diffuse rays hit {} times, the material floor's {}", engine.hits, floor.hits)
            .c_str());
    return false;
  }
  if (floor.lit_share() < kLitShareAtLeast * engine.lit_share()) {
    state.SkipWithError(fmt::format("{:.3f} of the material floor's hits brought back light, {:.3f} of the engine's: "
                                    "fewer than {} times as many",
                                    floor.lit_share(), engine.lit_share(), kLitShareAtLeast)
                            .c_str());
    return false;
  }
  if (std::abs(engine.asking_share() - floor.asking_share()) > kShadowRayShareTolerance) {
    state.SkipWithError(fmt::format("{:.3f} of the material floor's hits ask for a shadow ray, {:.3f} of the "
                                    "engine's: more than {} apart (the floor drew from {} emitters; {:.3f} of its "
                                    "hits and {:.3f} of the engine's brought back light)",
                                    floor.asking_share(), engine.asking_share(), kShadowRayShareTolerance,
                                    peer.scene_record.light_count, floor.lit_share(), engine.lit_share())
                            .c_str());
    return false;
  }
  return true;
}

void BM_TracedPass(benchmark::State& state) {
  const auto [width, height] = kExtents.at(static_cast<std::size_t>(state.range(4)));
  tavik_bench::BenchmarkScene* scene = tavik_bench::benchmark_scene(state, "traced_pass_bench", width, height);
  if (scene == nullptr) return;
  tavik_bench::Gpu* g = tavik_bench::shipped_gpu("traced_pass_bench");
  const auto& caps = g->devices[0]->capabilities();
  if (!caps.supports_inline_ray_tracing || !caps.supports_pipeline_ray_tracing) {
    state.SkipWithError("the device lacks ray queries or ray-tracing pipelines");
    return;
  }
  const bool by_pipeline = state.range(0) == 1;
  const TracedPass& pass = kPasses.at(static_cast<std::size_t>(state.range(1)));
  const bool serial = state.range(2) == 1;
  const auto camera = static_cast<int>(state.range(3));
  const double at = scene->sequence_seconds() * 0.999 * camera / (kCameras - 1);
  state.SetLabel(fmt::format("kind {} ({}), {}{}, camera at {:.1f} s, {}×{}", by_pipeline ? 1 : 0,
                             by_pipeline ? "pipeline" : "inline", pass.label, serial ? ", serial encoders" : "", at,
                             width, height));
  // Serial encoders put a barrier before every dispatch: on lavapipe they
  // change only when the timestamps are taken, which the back end's waiting
  // copies already fix for the shipped parallel encoders.
  const bool shipped_parallel = tavik_render_graph::kParallelEncoders.get();
  tavik_render_graph::kParallelEncoders.set(!serial && shipped_parallel);
  struct RestoreEncoders {
    bool value;
    ~RestoreEncoders() { tavik_render_graph::kParallelEncoders.set(value); }
  } restore{shipped_parallel};
  const BenchmarkKind kind = by_pipeline ? BenchmarkKind::RayTracingPipeline : BenchmarkKind::RayTracingInline;
  const RenderMode mode = by_pipeline ? RenderMode::Pipeline : RenderMode::Inline;
  if (!scene->hold(kind, mode, at)) {
    state.SkipWithError("the scene has no benchmark sequence");
    return;
  }
  const auto pass_scopes = [&pass](std::string_view name) { return name.starts_with(pass.kernel); };
  const double engine_seconds = tavik_bench::timed_iterations(state, *scene, kWarmUpFrames, pass_scopes);
  if (engine_seconds < 0.0) return;
  state.counters["engine_ms"] = engine_seconds * 1e3;

  // What the world's top level held in the last timed frame, read before
  // any other frame is composed, with the levels the world's kernel
  // designated and the node transforms of that frame.
  auto& world = scene->content().world();
  const auto* traced_world = dynamic_cast<const tavik_scene_runtime::world::ComposedRayTracedWorld*>(
      world.neighbours().ray_traced_world.get());
  const auto* blases =
      dynamic_cast<const tavik_scene_runtime::world::ComposedBlases*>(world.neighbours().blas_composer.get());
  if (traced_world == nullptr || blases == nullptr || !traced_world->world().instance_set() || !world.lod_outputs() ||
      !world.transform_buffers()) {
    state.SkipWithError("the world has no top level to compare the peer's with");
    return;
  }
  api::Device& device = *g->devices[0];
  const std::vector<std::byte> engine_records =
      tavik_bench::read_buffer(device, traced_world->world().instance_set()->blas_instances);
  const std::vector<std::byte> levels = tavik_bench::read_buffer(device, world.lod_outputs()->selected_lod);
  const std::vector<std::byte> transforms = tavik_bench::read_buffer(device, world.transform_buffers()->world);
  state.counters["engine_instances"] = static_cast<double>(tavik_bench::active_instances(engine_records));

  // Built from that frame for the first case of each camera (its levels of
  // detail and what has streamed in differ; the cases of a camera run one
  // after another), and again when the world's top level has changed since:
  // a swaying copy's box follows the wind, so its level can change with the
  // camera held.
  static std::unique_ptr<RayQueryPeer> peer;
  static std::optional<int> peer_camera;
  static AnimatedCopies animated;
  // Over the levels and node transforms of the frame read last (`levels`
  // and `transforms`), and the animated copies' positions as that frame
  // refitted them.
  const auto build_peer_over = [&](std::span<const std::byte> levels,
                                   std::span<const std::byte> transforms) -> std::string {
    peer.reset();
    auto geometry = tavik_bench::read_scene_geometry(device, world);
    // Placed where the engine's instances are in that frame: node animations write their transforms on the GPU.
    const std::vector<tavik_bench::SceneInstance> by_hierarchy = geometry.instances;
    tavik_bench::place_by_gpu_transforms(geometry, by_hierarchy, transforms);
    animated = take_animated_positions(device, world, *blases, geometry);
    std::vector<std::vector<std::uint32_t>> material_flags(geometry.meshes.size());
    const auto& materials = world.neighbours().material_database;
    for (const tavik_bench::SceneInstance& instance : geometry.instances) {
      const auto& mesh = world.hierarchy().node(instance.slot).mesh;
      if (materials && mesh && material_flags[instance.mesh].empty()) {
        material_flags[instance.mesh] = materials->material_flags(*mesh);
      }
    }
    // The cut-out parts' materials and maps, as the engine's cut-out test reads them.
    const auto* raster =
        dynamic_cast<const tavik_scene_runtime::raster_world::RasterWorld*>(world.neighbours().raster_world.get());
    if (raster == nullptr) return std::string("the world has no raster lists to name the cut-out parts' materials");
    // Every listed part, for the material floor's records and colour maps; the cut-out ones are tested.
    using tavik_scene_runtime::raster_world::RasterStage;
    const std::array kStages{RasterStage::Opaque, RasterStage::AlphaTested, RasterStage::AlphaBlended};
    const auto listed_parts = tavik_bench::raster_parts_by_node(geometry, *raster, kStages);
    const auto cut_outs = tavik_bench::cut_out_materials(device, scene->content(), listed_parts, true);
    if (!cut_outs) return cut_outs.error();
    if (cut_outs->maps.size() > kCutOutMapSlots) {
      return fmt::format("the cut-out parts read {} maps, more than the peer binds", cut_outs->maps.size());
    }
    peer = std::make_unique<RayQueryPeer>(geometry, scene->composer().camera(), levels, material_flags, listed_parts,
                                          *cut_outs, device);
    return std::string();
  };
  const auto build_peer = [&] { return build_peer_over(levels, transforms); };
  // The peer built again over the world of the frame that has just finished
  // (for the material floor, which traces that frame's own rays): the wind
  // moves its copies every frame, the camera held or not (the world's clock
  // runs on), by up to 0.65 m between two frames at the camera at 0 s, so
  // a peer of an earlier frame finds other hits for a third of the rays.
  // Fails where the copies cannot be read whole or the top levels differ.
  const auto rebuild_over_this_frame = [&]() -> std::string {
    const std::vector<std::byte> frame_records =
        tavik_bench::read_buffer(device, traced_world->world().instance_set()->blas_instances);
    const std::vector<std::byte> frame_levels = tavik_bench::read_buffer(device, world.lod_outputs()->selected_lod);
    const std::vector<std::byte> frame_transforms = tavik_bench::read_buffer(device, world.transform_buffers()->world);
    if (std::string unbuilt = build_peer_over(frame_levels, frame_transforms); !unbuilt.empty()) return unbuilt;
    if (animated.unread != 0) {
      return fmt::format("the positions of {} of the world's animated copies could not be read whole", animated.unread);
    }
    if (const std::uint64_t differences = top_level_differences(*peer, frame_records, world, *blases);
        differences != 0) {
      return fmt::format("the peer's top level differs from the read frame's in {} instances", differences);
    }
    return std::string();
  };
  bool rebuilt = false;
  std::string unbuilt;
  if (peer_camera != camera || peer == nullptr) {
    peer_camera = camera;
    unbuilt = build_peer();
  } else if (top_level_differences(*peer, engine_records, world, *blases) != 0) {
    unbuilt = build_peer();
    rebuilt = true;
  }
  if (!unbuilt.empty() || peer == nullptr) {
    state.SkipWithError(unbuilt.c_str());
    return;
  }
  state.counters["peer_rebuilt"] = rebuilt ? 1.0 : 0.0;
  state.counters["peer_animated_instances"] = static_cast<double>(animated.instances);
  if (animated.unread != 0) {
    state.SkipWithError(
        fmt::format("the positions of {} of the world's animated copies could not be read whole", animated.unread)
            .c_str());
    return;
  }
  // The peer must trace what the world's top level holds: the same nodes, each at the same level and place.
  const std::uint64_t differences = top_level_differences(*peer, engine_records, world, *blases);
  state.counters["top_level_differences"] = static_cast<double>(differences);
  if (differences != 0) {
    state.SkipWithError(
        fmt::format("the peer's top level differs from the world's in {} instances", differences).c_str());
    return;
  }
  if (!peer->device.has_ray_query()) {
    state.SkipWithError("the peer's device lacks ray queries");
    return;
  }
  // The textured floor tests the cut-out parts by their own maps: none bound (past the white one) is no such floor.
  state.counters["peer_cut_out_maps"] = static_cast<double>(peer->cut_out_maps);
  state.counters["peer_textured_parts"] = static_cast<double>(peer->textured_cut_out_parts);
  if (peer->cut_out_maps < 2 || peer->textured_cut_out_parts == 0) {
    state.SkipWithError("the peer bound no cut-out map to test its cut-out parts by");
    return;
  }

  // The peer's time over the pass's rays with `variant`'s work.
  std::function<double(PeerVariant)> peer_time;
  if (pass.cache != CacheRays::None) {
    const std::vector<glm::vec3> origins = cache_ray_origins(*scene, pass.cache);
    if (origins.empty()) {
      state.SkipWithError("the frame's irradiance cache traced no entry");
      return;
    }
    state.counters["engine_rays"] = static_cast<double>(origins.size());
    const tavik_sky::Sky* sky = scene->composer().sky();
    const glm::vec3 sun =
        sky != nullptr ? glm::vec3(sky->sun_disk_constants().direction[0], sky->sun_disk_constants().direction[1],
                                   sky->sun_disk_constants().direction[2])
                       : glm::vec3(0.0F);
    peer_time = [origins, sun](PeerVariant variant) {
      return peer->from_points(origins, cache_ray_reach(), variant, sun);
    };
  } else {
    const TraceGrid grid = trace_grid(*scene, pass);
    const tavik_sky::Sky* sky = scene->composer().sky();
    if (!grid.extent || sky == nullptr) {
      state.SkipWithError("the frame has no texture of the pass's extent, or no sky");
      return;
    }
    if (grid.engine_rays && *grid.engine_rays > 0) {
      state.counters["engine_rays"] = static_cast<double>(*grid.engine_rays);
      state.counters["engine_hit_share"] =
          static_cast<double>(grid.engine_hits) / static_cast<double>(*grid.engine_rays);
    }
    const auto sun = sky->sun_disk_constants().direction;
    peer_time = [&pass, scene, sun, extent = *grid.extent](PeerVariant variant) {
      return peer->from_view(pass.rays, scene->composer().camera(), glm::vec3(sun[0], sun[1], sun[2]), extent[0],
                             extent[1], variant);
    };
  }
  const double peer_seconds = peer_time(Plain);
  const auto [rays, hits] = peer->rays_traced();
  if (rays == 0) {
    state.SkipWithError("the peer traced no ray");
    return;
  }
  state.counters["peer_ms"] = peer_seconds * 1e3;
  state.counters["over_peer"] = engine_seconds / peer_seconds;
  state.counters["grid_points"] = static_cast<double>(peer->grid[0]) * peer->grid[1];
  state.counters["peer_rays"] = static_cast<double>(rays);
  state.counters["peer_hit_share"] = static_cast<double>(hits) / static_cast<double>(rays);
  state.counters["peer_instances"] = static_cast<double>(peer->instance_count);
  state.counters["peer_triangles"] = static_cast<double>(peer->triangles);
  state.counters["lod_disagreements"] = static_cast<double>(peer->lod_disagreements);
  state.counters["peer_cut_out_instances"] = static_cast<double>(peer->cut_out_instances);

  // Labelled second ratios, each against a floor matched to one part of the engine's work per ray.
  if (pass.rays == PeerRays::Shadow) {
    // Without the cut-out test on either side: the engine's shadow rays with
    // their opaque-rays toggle on, the peer's opaque. What each side's test
    // costs is its time with the test less its time without.
    const double opaque_peer = peer_time(OpaqueShadowRays);
    const bool shipped_opaque = tavik_ray_traced_shadows::kForceOpaqueRays.get();
    tavik_ray_traced_shadows::kForceOpaqueRays.set(true);
    double opaque_engine = 0.0;
    bool timed = true;
    for (int run = 0; run < kPeerRuns && timed; ++run) {
      const double seconds = scene->timed_frame(run == 0 ? kWarmUpFrames : 0, pass_scopes);
      timed = seconds > 0.0;
      opaque_engine += seconds;
    }
    tavik_ray_traced_shadows::kForceOpaqueRays.set(shipped_opaque);
    if (!timed) {
      state.SkipWithError("no frame came back timed with opaque shadow rays");
      return;
    }
    opaque_engine /= kPeerRuns;
    state.counters["opaque_engine_ms"] = opaque_engine * 1e3;
    state.counters["opaque_peer_ms"] = opaque_peer * 1e3;
    state.counters["opaque_over_peer"] = opaque_engine / opaque_peer;
    state.counters["engine_cut_out_ms"] = (engine_seconds - opaque_engine) * 1e3;
    state.counters["peer_cut_out_ms"] = (peer_seconds - opaque_peer) * 1e3;
    // Against a floor whose cut-out test reads the parts' maps as the
    // engine's does: its rays must be blocked as often as the engine's.
    const double untextured_share = peer->blocked_share();
    peer_time(SeeThroughView);
    const double untextured_through_share = peer->blocked_share();
    const double textured_peer = peer_time(static_cast<PeerVariant>(TexturedCutOuts | SeeThroughView));
    const double textured_share = peer->blocked_share();
    const std::optional<double> engine_share =
        engine_blocked_share(*scene, std::uint64_t{peer->grid[0]} * peer->grid[1]);
    if (!engine_share) {
      state.SkipWithError("the frame has no shadow mask to compare the textured floor's rays with");
      return;
    }
    state.counters["engine_blocked_share"] = *engine_share;
    state.counters["peer_blocked_share"] = untextured_share;
    state.counters["see_through_peer_blocked_share"] = untextured_through_share;
    state.counters["textured_peer_blocked_share"] = textured_share;
    state.counters["textured_peer_ms"] = textured_peer * 1e3;
    state.counters["over_textured_peer"] = engine_seconds / textured_peer;
    state.counters["textured_peer_cut_out_ms"] = (textured_peer - opaque_peer) * 1e3;
    if (textured_share >= untextured_through_share) {
      state.SkipWithError("the textured floor let no shadow ray through a clear texel");
      return;
    }
    if (std::abs(textured_share - *engine_share) > kBlockedShareTolerance) {
      state.SkipWithError(fmt::format("the textured floor's rays are blocked at {:.4f} of the grid, the engine's at "
                                      "{:.4f}: more than {} apart",
                                      textured_share, *engine_share, kBlockedShareTolerance)
                              .c_str());
      return;
    }
  } else {
    // The peer also reads each hit's triangle, as the engine's kernels read
    // the hit's surface, and where the engine's rays test the candidates on
    // cut-out triangles (all but the reflection rays, which are opaque) it
    // tests them too.
    const auto variant =
        static_cast<PeerVariant>(ReadHitSurface | (pass.rays != PeerRays::Mirror ? CutOutTests : Plain));
    const double matched_peer = peer_time(variant);
    state.counters["matched_peer_ms"] = matched_peer * 1e3;
    state.counters["over_matched_peer"] = engine_seconds / matched_peer;
    if (pass.rays == PeerRays::Diffuse) {
      // The same floor with the cut-out test the engine's: a ray it lets
      // through a clear texel may miss where it hit a leaf card before, and
      // none hits where it missed, so the textured floor's hits are fewer
      // (the same where its maps let no ray through).
      const std::uint64_t matched_hits = peer->rays_traced().second;
      peer_time(static_cast<PeerVariant>(variant | SeeThroughView));
      const std::uint64_t untextured_hits = peer->rays_traced().second;
      const double textured_peer = peer_time(static_cast<PeerVariant>(variant | TexturedCutOuts | SeeThroughView));
      const auto [textured_rays, textured_hits] = peer->rays_traced();
      state.counters["matched_peer_hit_share"] =
          static_cast<double>(matched_hits) / static_cast<double>(std::max<std::uint64_t>(textured_rays, 1));
      state.counters["textured_peer_hit_share"] =
          static_cast<double>(textured_hits) / static_cast<double>(std::max<std::uint64_t>(textured_rays, 1));
      state.counters["textured_peer_ms"] = textured_peer * 1e3;
      state.counters["over_textured_peer"] = engine_seconds / textured_peer;
      if (textured_hits >= untextured_hits) {
        state.SkipWithError(fmt::format("the textured floor hit {} times, no fewer than the {} of the untextured one",
                                        textured_hits, untextured_hits)
                                .c_str());
        return;
      }
      if (!material_floor(state, *scene, peer, rebuild_over_this_frame, engine_seconds, variant)) return;
    }
    // A floor whose hits also store what the reflection kernels store of
    // theirs (its part, its normal bent by a normal map, its texture
    // coordinates, four values): all of the reflection's hit work, and for
    // the diffuse GI rays the surface and one map read of theirs (not the
    // cache's entry, the material's emission or the light sampling).
    // The cache's rays against the matched floor with the engine's cut-out
    // test, that floor with a shadow ray towards the sun from each hit whose
    // triangle faces it, and the floor doing their work (`cache_working_floor`).
    if (pass.cache != CacheRays::None) {
      const double textured_peer = peer_time(static_cast<PeerVariant>(variant | TexturedCutOuts));
      state.counters["textured_peer_ms"] = textured_peer * 1e3;
      state.counters["over_textured_peer"] = engine_seconds / textured_peer;
      const double shadowed_peer = peer_time(static_cast<PeerVariant>(variant | TexturedCutOuts | HitShadowRay));
      state.counters["shadowed_peer_ms"] = shadowed_peer * 1e3;
      state.counters["over_shadowed_peer"] = engine_seconds / shadowed_peer;
      const std::uint64_t shadowed_hits = peer->rays_traced().second;
      const auto [sun_facing, blocked] = peer->hit_shadow_rays();
      state.counters["shadowed_peer_shadow_rays"] = static_cast<double>(sun_facing);
      state.counters["shadowed_peer_blocked_hits"] = static_cast<double>(blocked);
      if (shadowed_hits > 0 && blocked == 0) {
        state.SkipWithError("the shadowed floor's shadow rays found no blocker from any hit");
        return;
      }
      if (!cache_working_floor(state, *scene, *peer, peer_time, engine_seconds,
                               static_cast<PeerVariant>(variant | TexturedCutOuts), sun_facing)) {
        return;
      }
    }
    if (pass.cache == CacheRays::None) {
      const auto shading = static_cast<PeerVariant>(ShadeHit | (pass.rays != PeerRays::Mirror ? CutOutTests : Plain));
      const double shading_peer = peer_time(shading);
      if (!check_shaded(state, *peer)) return;
      state.counters["shading_peer_ms"] = shading_peer * 1e3;
      state.counters["over_shading_peer"] = engine_seconds / shading_peer;
    }
    if (pass.rays != PeerRays::Mirror) return;
    // The engine's own reflection rays of the next frame (its sampled
    // directions in place of the peer's mirror rays), plain and shaded.
    const auto eye = glm::vec3(scene->composer().camera().current.position);
    const EngineRays same = engine_reflection_rays(*scene, eye);
    if (same.count == 0) return;
    state.counters["same_rays"] = static_cast<double>(same.count);
    const double same_peer = peer->given(same.rays, same.width, same.height, eye, Plain);
    const auto [same_traced, same_hits] = peer->rays_traced();
    if (same_traced != same.count) {
      state.SkipWithError(
          fmt::format("the peer traced {} of the engine's {} reflection rays", same_traced, same.count).c_str());
      return;
    }
    state.counters["same_rays_hit_share"] = static_cast<double>(same_hits) / static_cast<double>(same_traced);
    state.counters["same_rays_peer_ms"] = same_peer * 1e3;
    state.counters["over_same_rays_peer"] = engine_seconds / same_peer;
    const double same_shading = peer->given(same.rays, same.width, same.height, eye, ShadeHit);
    if (!check_shaded(state, *peer)) return;
    state.counters["same_rays_shading_peer_ms"] = same_shading * 1e3;
    state.counters["over_same_rays_shading_peer"] = engine_seconds / same_shading;
  }
}

BENCHMARK(BM_TracedPass)
    // The extent varies slowest, then the camera, so that the peer is built once a camera.
    ->ArgsProduct({{0, 1},
                   benchmark::CreateDenseRange(0, static_cast<int>(kPasses.size()) - 1, 1),
                   {0, 1},
                   benchmark::CreateDenseRange(0, kCameras - 1, 1),
                   {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
