// The visibility buffer's GPU-driven raster pass at 320×180 and 640×360 (the
// second argument; each extent in a process of its own) on the benchmark
// scene, at cameras along its main sequence, on the first Vulkan device
// (lavapipe on CI machines), against the least raw-Vulkan program that draws
// what the engine must draw for that camera. The engine's time is the GPU
// time of the frame's "VBuffer Raster Opaque Pass (indirect)" scopes (both
// phases of the two-phase occlusion cull; the cull's own dispatches are not
// in them), read from the timestamp pair the program times every pass with,
// in frames the program composes with the inline ray-tracing kind's preset.
// The peer has a device of its own: every distinct mesh in a vertex and an
// index buffer, and per instance that its box leaves in the camera's frustum
// one `vkCmdDrawIndexed` per mesh part the world's raster lists draw for its
// node in the pass's stages, at the level of detail the world designated for
// the node ("Node Selected LOD Buffer") as the engine's culling draws it (the
// same part of that level where the mesh's levels share their parts, else the
// first level's), culled as its raster category says, into depth and one
// visibility target, timed with a timestamp pair around the rendering. Its
// cut-out parts (the alpha-tested stage) are tested as the engine's cut-out
// pass tests them: each part's material record read from the engine's
// material data (its top layer's colour map, alpha factor and cutoff, as
// stored), the map's finest level read back from the engine's texture into
// an image of the peer's own, sampled at level 0 with linear filtering,
// repeating, at the vertex's first texture coordinates; a texel whose alpha
// (the map's times the factor) falls below the cutoff is discarded before it
// writes depth. The peer's own shaders do it (bench/peers/shaders).
//
// Counters per camera: `engine_ms`; `peer_ms` and the headline `over_peer`
// (the engine's time over that peer's; 1 is as cheap as the peer), with the
// peer's `instances` and `triangles` and the share of the frame's
// (`engine_covered`) and the peer's (`peer_covered`) depth target with a
// surface. The floor, a lower bound the culling is measured against:
// `floor_ms` and `over_floor` (the engine over the floor), the same peer
// drawing only the instances that own at least one texel of its own depth
// pre-pass (the peer's rendering above, read back, its cut-outs tested), at
// the same levels and with the same test, with `floor_instances`,
// `floor_triangles` and `floor_draws` (mesh parts of nodes). The frame is the
// truth of what is visible: the bench reads the engine's "Visibility buffer
// indices" of the very frame and fails the camera where the floor's own
// rendering lies from it by more than the tolerances below
// (`kFloorTexelTolerance`, `kFloorNodeTolerance`), counting `frame_nodes` and
// `floor_nodes` (nodes owning a texel of each), `frame_nodes_not_floor` and
// `floor_nodes_not_frame` with the texels those own
// (`frame_nodes_not_floor_texels`, `floor_nodes_not_frame_texels`), and
// `frame_texels` and `floor_texels` (texels covered). What the cull keeps, in draws (mesh parts of nodes):
// `engine_phase1_draws` (the first phase draws the frustum's nodes that the
// frame showed the frame before: the peer's list of them),
// `engine_phase2_draws` and `engine_phase2_triangles` (the second phase,
// read from its indirect commands), `engine_survivor_draws` (both), and by
// cause: `hidden_by_phase1_guess` (first-phase draws that own no texel of
// the floor) and `hidden_past_pyramid` (second-phase draws beyond the floor's
// newly shown ones). The second phase's draws of instances that own no floor
// texel are told apart further, from the per-draw entries of its buckets:
// `past_pyramid_box_size` (even the frame's depth read at full resolution
// over the box's screen rectangle does not hide the box: only a tighter bound
// than the instance's box would), `past_pyramid_resolution` (the full
// resolution hides it, the engine's occlusion test on a pyramid of the
// frame's depth does not: the pyramid's texels are too coarse for the box),
// `past_pyramid_phase1_holes` (the engine's test, run here with this bench's
// boxes and matrices, hides it on a pyramid of the frame's final depth but
// not on the engine's own pyramid it was culled against, read back at every
// level: "Depth Pyramid" of the first phase's depth for the second phase's
// near culling, "Depth Pyramid Near" of the depth that culling's draws added
// to for the rest; that depth lacked surfaces drawn after it, and the holes
// reach over every box behind them) and `past_pyramid_own_test` (the
// engine's own pyramid hides it, yet the engine's cull kept it). The second
// phase culls twice: first the instances whose box comes within the
// engine's near-first distance of the eye, drawn before the rest are culled
// (`engine_phase2_near_first_draws`, and `phase1_holes_near_first` of the
// holes' share).
// `past_pyramid_frame_shown` counts the second phase's draws of instances
// owning no floor texel whose node owns a texel of the frame (the leaves'
// sway shows them there, so no cull could drop them), and
// `box_size_frame_shown` those of them counted as `past_pyramid_box_size`.
// `box_size_part_box_hides` counts the `past_pyramid_box_size` draws whose
// mesh part's own box (of the vertices its indices reach, as cooked: a
// swaying copy's move on the GPU) the frame's depth read at full resolution
// would hide: what a box per mesh part in place of one per instance could
// cull; `box_size_floor_depth_hides` those the floor's own depth hides at
// full resolution (with its cut-outs tested, as the frame's: what differs is
// the leaves' sway, which the engine draws and the peer does not).
// `box_size_halves_hide` and `box_size_quarters_hide` count those the frame's
// depth at full resolution would hide part by part, the instance's box cut
// into 2 or 4 equal slices along each axis (the engine's cull cuts a box it
// does not hide whole into halves); `box_size_chunk_boxes_hide` those whose
// every run of 128 consecutive triangles of the drawn part has a box the
// frame's depth hides (as cooked): what a bound per cluster of that many
// triangles could cull, as far as the index order keeps neighbours together.
// `engine_phase1_triangles` are the first phase's triangles (the
// peer's draws of its nodes); `survivors_peer_ms` times the peer drawing
// exactly what the engine's culling kept in both phases, and
// `over_survivors_peer` the engine over that: its raster's own cost (vertex
// pulling, indirect draws) for the same draws, whatever its cull keeps.
// `engine_shown_changed` counts the nodes whose flag differs between the
// frame's node flags and the frame before's (the camera is held: what the
// first phase's guess misses or draws in vain), `instances_moved_on_gpu` the
// instances whose world transform on the GPU differs from the hierarchy's
// own copy (node animations write it on the GPU). The peer places every
// instance by the GPU's world transforms of the very frame it is compared
// with, read back once that frame has finished, tests the node boxes the
// culling tests (some reach past their meshes' boxes) and takes that frame's
// camera and designated levels. `engine_shown_instances` counts the nodes
// the engine's frame flags ("Current Node Visibility Flags": those shown in
// the frame or the frame before), `engine_shown_not_floor` those of them
// without a floor texel. The bench
// fails a camera where the engine's second phase draws a mesh part with
// another level's index count than the peer draws it with, or a mesh part of
// a node the peer does not draw it for (`engine_draws_outside_peer`), and
// counts where the CPU's form of the level rule picks another level than the
// world's kernel (`lod_disagreements`).
//
// Measured at this commit (lavapipe, LP_NUM_THREADS=8, 2027-01-03, 13:53 to
// 14:20, fresh MESA_SHADER_CACHE_DIR, each extent in a process of its own,
// other helpers' GPU work beside it), with the occlusion test bounding each
// box (and each half) by the depth texels it could write: those whose
// centre its screen rectangle, grown by a quarter texel for the snapping,
// reaches, where it read one whole texel of margin past the rectangle each
// way, rounded out to the pyramid's first level of 2×2 texels; and reading
// the depth target itself where those texels span at most 16 a side. Before
// is the build just before the change in the same hour (this bench, whose
// box-size, resolution and own-test causes now take the same bound):
//   camera  over_floor 320×180   over_floor 640×360   engine ms 320×180   phase-2 draws 320×180
//           before / after       before / after       before / after      before / after
//   0 s     2.82 / 2.02, 2.15    2.20 / 2.00          196 / 144           1717 / 665, 700
//   7.5 s   3.25 / 2.64, 2.62    2.21 / 1.86          576 / 436           3431 / 2538, 2339
//   15 s    5.25 / 3.61, 3.71    3.32 / 2.79          443 / 315           3636 / 2150, 2195
//   22.5 s  2.78 / 2.33, 2.34    2.03 / 1.86          284 / 243           1750 / 1213, 1125
//   30 s    1.33 / 1.29, 1.27    1.26 / 1.41          90.4 / 89.5           45 / 36, 37
// median `over_floor` at 320×180 2.82 before, 2.33 and 2.34 after; at
// 640×360 2.20 before, 1.86 after (phase-2 draws there 1133, 2507, 3055,
// 1200, 31 before, 564, 1987, 2117, 1011, 32 after; the after run had the
// busier machine: floor ms 91 to 272 against 81 to 243, so its engine ms,
// 192, 505, 420, 315, 129, are not below the before run's 197, 537, 399,
// 291, 102 at every camera): the median over the sequence meets the 2.5 at
// both extents, the camera at 15 s does not (3.61 to 3.71, 2.79), nor 7.5 s
// at 320×180 (2.62 to 2.64). Floor ms 69 to 177 at 320×180;
// `engine_draws_outside_peer`, `lod_disagreements` and `past_pyramid_own_test` 0 everywhere after (before,
// 5 to 1105 draws the new bound hides on the engine's own pyramid: what the
// old margin kept), and the floor agrees with the frame at every camera. By
// cause after (320×180, first run; 640×360): phase-1 guess 136, 755, 352,
// 343, 14; 159, 682, 462, 323, 4; box size 389, 1584, 1172, 782, 32; 351,
// 1266, 1268, 711, 28; pyramid resolution 13, 113, 126, 41, 0; 12, 39, 84,
// 26, 0; phase-1 holes 220, 591, 725, 243, 0; 152, 451, 590, 157, 0 (before
// at 320×180: resolution 90, 379, 362, 136, 1; holes 559, 584, 837, 407, 0;
// box size about as after). The second phase draws 0.50, 1.89, 1.66, 0.94,
// 0.04 M triangles at 320×180 (before 1.33, 2.63, 2.73, 1.33, 0.06 M).
// `over_survivors_peer` 1.17 to 1.23 (320×180), 1.13 to 1.43 (640×360).
// What is left: at 15 s the second phase still draws twice the floor's
// triangles (1.66 M against 0.83 M), its box-size draws (1172) and the holes
// (725, 182 of them drawn near first) about equal; at 7.5 s the phase-1
// guess (755 of 2480 first-phase draws own no floor texel) and the box size.
// Of the box-size draws (second run, 320×180) only 30, 153, 82, 61, 1 own a
// texel of the frame (`box_size_frame_shown`: the sway shows them there) and
// 111 to 296 are hidden by the floor's own depth (the sway again); halves,
// quarters and boxes per 128 triangles would hide 0 to 27, 1 to 58 and 0 to
// 181 of them at full resolution, so a finer bound than the box still
// does not reach them.
// `kSkipBetweenTexelCentres` on, same build (320×180, one run): `over_floor`
// 2.14, 2.75, 3.77, 2.09, 1.33, phase-2 draws 594, 2593, 2046, 1163, 39,
// holes 135, 743, 751, 309, 0: within the spread of the runs with it off.
// With the bound above a box between two rows or columns of centres is
// judged on the texels it lies in, which nearly always hide it, so the
// toggle no longer changes what is drawn. Nor did it double the draws
// before the change: the build before it with the toggle on (same hour, one
// run) drew 754, 3536, 3693, 1728, 45 in the second phase (holes 201, 619,
// 879, 354, 0; `over_floor` 2.63, 2.94, 4.86, 2.85, 1.25), where the same
// build with it off drew 1717 at 0 s (holes 559). The camera at 0 s swings
// that far between runs of one build (805 to 1717 off), as the wind opens
// more or fewer holes in the first phase's depth: the doubling measured
// before was that spread, not the toggle.
//
// Measured before that (lavapipe, 320×180, LP_NUM_THREADS=8, 2027-01-03,
// 07:28 to 08:22, three runs: two at load 4 to 14, one at 6 to 11), with the
// second phase's occlusion test asking again of a box it does not hide whole,
// cut into halves along each axis with an extent (`kOcclusionBoxSplits`, 2):
// each part is judged by its own screen rectangle and nearest corner, and the
// box is hidden when every part is.
//   camera  over_floor          engine ms          phase-2 draws      phase-1 holes
//   0 s     2.95, 2.53, 2.71    204, 188, 188       862,  805, 1049   344, 290, 466
//   7.5 s   3.07, 3.37, 3.06    543, 572, 512      3360, 3652, 3582   375, 633, 635
//   15 s    4.87, 5.10, 4.10    432, 425, 388      3758, 3826, 3684  1069, 1003, 1021
//   22.5 s  2.57, 2.56, -       300, 282, -        1652, 1635, -      272, 220, -
//   30 s    1.28, 1.25, 1.21    87.6, 86.4, 85.0     40, 44, 40         0
// median `over_floor` 2.95, 2.56 and 2.88 (of four cameras; last commit 3.12
// to 3.25, at a busier hour): the goal, 2.5, is met at 30 s only. In the
// third run the floor's count of shown nodes left the frame's by 5.2 % at
// 22.5 s (1098 against 1044; the bound is 5 %) and the camera failed; in
// the others 3.3 and 3.7 %. Floor ms as before (68.7 to 177);
// `past_pyramid_own_test`, `engine_draws_outside_peer` and
// `lod_disagreements` 0 everywhere. By cause (first two runs): phase-1 guess
// 124, 734 / 745, 330 / 360, 330 / 341, 16 / 13; box size 442 / 440, 2408 /
// 2452, 2095 / 2259, 1157 / 1135, 34 / 38; pyramid resolution 40 / 32, 324 /
// 306, 456 / 429, 76 / 139, 1. Against the last commit the halves cut the
// holes at 7.5 s by about a third (a hole opens a few texels, and of a box
// over its edge often only the parts beside it lie behind) and the phase-2
// draws at 7.5 and 15 s by 1 to 10 %, and leave the box size where it was.
// Cut finer at full resolution (the bench's counts), halves hide 11 to 35 of
// the box-size draws a camera, quarters 18 to 52, and boxes per 128
// consecutive triangles of the drawn part 40 to 171, of 440 to 2452: what is
// left there is not the shape of the box, and a bound per cluster of that
// many triangles would not cut it either; what those draws are was not found
// (geometry the frame's depth does not hide that owns no texel of the floor).
// Tried and left off: both phases leaving out the nodes whose box covers no
// texel centre (`kSkipBetweenTexelCentres`, sound: the rectangle grown by a
// quarter texel lies between two rows or columns of centres). Three runs at
// 08:02 to 08:07 (load 7 to 17): `over_floor` 2.50, 2.98, 4.35, 2.82, 1.23 /
// 2.38, 3.05, 4.64, 2.82, 1.23 / 2.58, 3.01, 4.79, 2.50, 1.28 (medians 2.82,
// 2.82, 2.58), phase-2 draws at 15 s 3093, 3362, 3445 (off, same build:
// 3684, 3869, 3743), but at 0 s 1526, 1654, 1580 (off: 1049, 817, 899), the
// holes there 604 to 813 (off: 254 to 466), for a reason not found: leaving
// out nodes that write no texel should leave both pyramids as they are.
//
// Measured before that (lavapipe, 320×180, LP_NUM_THREADS=8, 2027-01-03,
// early morning, the machine busy: other sessions' program runs held the
// bench slots, and the floor took 10 to 37 % longer than in the runs
// below), with the second phase drawn near first: it culls the
// instances whose box comes within 400 units of the eye (the view depth of
// the box's nearest corner; `kNearFirstDistance`), draws them, builds the
// depth pyramid again over what the first phase and they drew, and only then
// culls the rest against it. A hole the first phase's depth left (a surface
// neither of the last two frames showed, uncovered by the sway) is mostly
// filled by what the near culling draws, so it no longer keeps every box
// behind it. Before (the three runs below) / after (three runs):
//   camera  over_floor                            phase-2 draws             phase-1 holes
//   0 s     4.53, 4.44, 4.81 / 3.68, 3.25, 3.05   3218, 3315, 3042 / 835, 953, 821      2344, 2454, 2409 / 252, 427,
//   218 7.5 s   3.50, 3.39, 3.89 / 3.16, 3.68, 3.31   4136, 4232, 4014 / 3684, 3710, 3712   1234, 1369, 1033 / 818,
//   741, 718 15 s    6.34, 5.58, 6.61 / 4.84, 5.20, 5.41   4229, 4658, 4314 / 3920, 4081, 3880   1351, 1768, 1163 /
//   876, 1122, 993 22.5 s  2.88, 2.69, 2.84 / 2.74, 2.79, 3.12   1943, 1868, 1756 / 1719, 1763, 1702    606, 452, 483 /
//   449, 342, 357 30 s    1.20, 1.19, 1.27 / 1.46, 1.44, 1.20     40, 38, 40 / 44, 42, 43                 0 / 0
// (after: engine 291, 663, 468, 394, 138 / 256, 696, 554, 383, 126 / 255,
// 742, 518, 347, 117 ms; floor 79.1, 210, 96.8, 144, 94.0 / 79.0, 189, 107,
// 137, 87.4 / 83.7, 224, 95.7, 111, 97.6 ms). Of the second phase's draws
// the near culling drew 672 / 812 / 648, 1407 / 1432 / 1384, 921 / 967 /
// 959, 1358 / 1381 / 1325 and all at 30 s. The second phase draws 0.64,
// 2.83, 2.93, 1.34, 0.05 M triangles (first run after; before 2.49, 3.20,
// 3.19, 1.50, 0.05 M). By cause after (three runs), beside the floor's 494,
// 1994, 810, 1098 and 521 draws:
//   phase-1 guess         127 / 129 / 130, 784 / 763 / 753, 347 / 352 / 352,
//                         355 / 341 / 343, 15 / 19 / 15
//   box size              476 / 444 / 493, 2337 / 2438 / 2418, 2419 / 2329 /
//                         2305, 1008 / 1156 / 1062, 37 / 32 / 37
//   pyramid resolution    70 / 42 / 65, 258 / 276 / 322, 476 / 493 / 451,
//                         119 / 132 / 133, 0 / 1 / 0
//   phase-1 holes         252 / 427 / 218, 818 / 741 / 718, 876 / 1122 / 993,
//                         449 / 342 / 357, 0
// of the holes 174 / 349 / 158, 117 / 128 / 72, 201 / 221 / 253, 384 / 275 /
// 306, 0 drawn by the near culling (tested against the first phase's
// pyramid); `past_pyramid_own_test`, `engine_draws_outside_peer` and
// `lod_disagreements` 0 everywhere, and the floor agrees with the frame at
// every camera in every run. The survivors (both phases) draw 1.36 to 1.45,
// 4.92 to 4.96, 3.88 to 4.05, 2.58 to 2.65 and 0.75 M triangles where the
// floor draws 0.67, 1.73, 0.83, 1.12, 0.69 M (before: 3.22, 5.26, 4.18,
// 2.76, 0.75 M). The goal, 2.5, is met at 30 s and not yet at the others:
// median `over_floor` 3.16, 3.25 and 3.12 (before 3.50, 3.39, 3.89); at
// 0 s the second phase draws 70 % fewer parts and the pass is about a
// quarter cheaper against the floor, at 15 s a sixth (the holes a third
// fewer), at 7.5 and 22.5 s the change is within the run to run spread.
// What is left: at 0 s the box size (444 to 493 of 821 to 953 second-phase
// draws) and the holes the near culling itself leaves; at 7.5 and 15 s the
// box size (57 to 66 % of the second phase), then the holes and the phase-1
// guess (31 % of the first phase at 7.5 s). `over_survivors_peer` 1.87,
// 1.33, 1.12, 1.15, 1.52 / 1.58, 1.27, 1.17, 1.36, 1.47 / 1.64, 1.30, 1.22,
// 1.32, 1.28: the extra opaque pass (and the load) costs the engine's raster
// a fixed part of its time, which shows where it draws least: at 30 s, with
// the same draws as before, `over_floor` is 1.20 to 1.46 for 1.2. Single
// runs at other distances (the bench's binary then set the distance, same
// load): at 50 units the near culling draws 2 to 16 parts a camera and
// nothing changes (phase-2 draws 3079, 4205, 4799, 1839, 41; holes 2363,
// 1206, 1957, 385, 0), at 150 units 38 to 213 (2493, 4002, 4746, 1814, 45;
// holes 1939, 1095, 1959, 596, 0): the second phase's survivors lie far from
// the eye on this scene, so the split pays only once it takes a large share
// of them. A split at a share of the survivors rather than at a fixed
// distance (a histogram of their nearest depths, one more pass) would not
// depend on the scene's scale; not tried.
//
// Measured before that (lavapipe, 320×180, LP_NUM_THREADS=8, 2027-01-03,
// night, three runs at a load of 7 to 13 of 32 cores), with the floor testing
// its cut-outs as the engine does, the engine's cull as it was for the
// measurement below. Before, the floor's pre-pass and its draws took cut-out
// parts opaque, hiding what the frame shows through the gaps of leaves:
// against the frame, that floor shows 17 % fewer nodes at 15 s (665 for 812)
// and 22.5 s (881 for 1064), which the bench now fails; the floor here passes
// at every camera in every run. Per run:
//   camera  engine ms         floor ms           over_floor          floor instances (M tris)
//   0 s     318, 326, 350     70.1, 73.3, 72.7   4.53, 4.44, 4.81     494 (0.67)
//   7.5 s   600, 583, 692      172,  172,  178   3.50, 3.39, 3.89    1994 (1.73)
//   15 s    545, 489, 555     85.9, 87.6, 83.9   6.34, 5.58, 6.61     810 (0.83)
//   22.5 s  296, 299, 305      103,  111,  107   2.88, 2.69, 2.84    1098 (1.12)
//   30 s    83.5, 81.4, 85.9  69.6, 68.4, 67.6   1.20, 1.19, 1.27     521 (0.69)
// median `over_floor` 3.50, 3.39, 3.89 (the goal, 2.5, is not met; against
// the floor with opaque cut-outs it was 4.29 to 4.57). The floor draws more
// than before (what shows through the leaves: 1.73 M triangles at 7.5 s,
// where the opaque floor drew 1.38 M) and tests its leaves' texels, so its
// time grew by a fifth to a third at every camera. Against the frame, the
// floor covers within 0.2 % of its texels; 7 to 390 nodes each way are shown
// by one of them only, at a texel or two each (0.1 to 2.2 % of the covered
// texels), and the counts of nodes shown differ by 0 to 2.3 %:
// the leaves' sway, which the engine draws from the wind's positions of the
// frame and the peer does not. `over_peer` (the designated-level frustum
// peer) 0.24, 0.85, 0.59, 0.84, 1.14 (first run); `over_survivors_peer` (the
// peer drawing exactly what the engine's cull kept) 1.03, 1.17, 1.33, 1.15,
// 1.14 / 1.00, 1.13, 1.07, 1.11, 1.15 / 1.14, 1.39, 1.34, 1.20, 1.26: the
// engine's raster stays within 0 to 39 % of a raw loop of the same draws.
// What the cull keeps, beside the floor's 494, 1994, 810, 1098 and 521 draws
// (three runs each): the first phase 580, 2497, 1039, 1298, 533 draws (0.73,
// 2.07, 0.99, 1.27, 0.70 M triangles), the second 3218 / 3315 / 3042, 4136 /
// 4232 / 4014, 4229 / 4658 / 4314, 1943 / 1868 / 1756, 40 / 38 / 40 (2.49,
// 3.20, 3.19, 1.50, 0.05 M triangles in the first run); by cause:
//   phase-1 guess         130 / 125 / 120, 767 / 766 / 777, 364 / 339 / 331,
//                         339 / 364 / 362, 17 / 17 / 17
//   box size              650 / 651 / 510, 2362 / 2365 / 2436, 2304 / 2312 /
//                         2504, 1070 / 1129 / 1013, 35 / 34 / 35
//   pyramid resolution    180 / 169 / 81, 278 / 238 / 285, 440 / 438 / 495,
//                         128 / 150 / 134, 0
//   phase-1 holes         2344 / 2454 / 2409, 1234 / 1369 / 1033, 1351 /
//                         1768 / 1163, 606 / 452 / 483, 0
// and `past_pyramid_own_test`, `engine_draws_outside_peer` and
// `lod_disagreements` 0 everywhere. Of the box-size draws, the floor's own
// depth hides 114 to 518 a camera (`box_size_floor_depth_hides`: now the
// sway, no longer the gaps it drew opaque) and a part's own box 0 to 11.
// What is left over the goal, by cause: the engine's survivors (both phases)
// draw 3.22, 5.26, 4.18, 2.76 and 0.75 M triangles where the floor draws
// 0.67, 1.73, 0.83, 1.12 and 0.69 M. At 0 s the phase-1 holes are 73 % of the
// second phase's draws (2344 of 3218): swaying foliage near the camera
// uncovers, for a frame, texels neither of the last two frames' flags had a
// surface for, and each such hole in the first phase's depth keeps every box
// behind it. At 7.5 and 15 s the box size leads (2362 and 2304 draws, 57 and
// 54 % of the second phase), then the holes (1234, 1351); the phase-1 guess
// (shown the frame before, owning no texel now) is 31 % of the first phase
// at 7.5 s, the pyramid's resolution 6 to 10 % of the second. At 22.5 s
// (2.69 to 2.88) the excess is spread over all four; at 30 s the pass is at
// 1.2. At the engine's time per triangle, reaching 2.5 takes the second
// phase down to about 45 % of its triangles at 0 s and a fifth at 15 s: the
// holes need a first phase whose depth the sway does not open
// (the last frame's drawn nodes as well as its flags, or a depth carried
// over from the last frame), the box size a bound per cluster of triangles.
//
// Measured before that (lavapipe, 320×180, LP_NUM_THREADS=8, 2027-01-02,
// evening, load about 10 of 32 cores, one run before and three after; the
// floor then drew cut-out parts opaque), the
// second phase's occlusion test taking a second, finer look where its first
// finds a texel not nearer than the box: at the finest level where the
// footprint spans at most 16×16 texels (level 0, two frame texels a side,
// for a box up to about 30 texels wide), where before one texel it read
// could span 8 or 16 frame texels and a surface open beside the box (a gap
// between leaves, the sky past a crown) kept it. Before / after, the three
// after runs' `over_floor` (floor ms about the same in all runs):
//   camera  engine ms             floor ms  over_floor               phase-2 draws
//   0 s     366 / 325, 309, 327   52.3      7.00 / 5.89, 5.55, 5.82  2903 / 2618, 2963, 1764
//   7.5 s   593 / 626, 597, 579    128      4.64 / 4.57, 4.47, 4.29  4666 / 4314, 4268, 4331
//   15 s    538 / 464, 462, 487   68.9      7.81 / 6.92, 6.56, 7.47  5553 / 4517, 4652, 4362
//   22.5 s  298 / 303, 305, 285   77.8      3.84 / 3.52, 3.45, 3.38  1969 / 1850, 1792, 1877
//   30 s    89.7 / 87.4, 92.7, 81.6  55.7   1.61 / 1.49, 1.59, 1.44    42 / 39, 46, 39
// median `over_floor` 4.64 / 4.57, 4.47, 4.29 (the goal, 2.5, is not met);
// `over_peer` (the designated-level frustum peer) 0.30, 0.98, 0.64, 0.96,
// 1.43 / 0.26, 0.96, 0.54, 0.86, 1.30 (first run after). By cause, before /
// after (first and third run after): phase-1 guess 211, 982, 390, 487, 31 /
// 209, 1004, 414, 481, 32 and 214, 999, 420, 466, 33; box size 687, 2638,
// 2515, 1220, 38 / 457, 2476, 2288, 1167, 37 and 516, 2540, 2352, 1291, 35;
// pyramid resolution 395, 797, 1140, 359, 0 / 48, 302, 447, 168, 0 and 73,
// 308, 400, 138, 0; phase-1 holes 1804, 1113, 1842, 333, 0 / 2103, 1402,
// 1730, 448, 0 and 1159, 1358, 1553, 386, 0 (the wind moves them by a third
// from run to run); `past_pyramid_own_test`, `engine_draws_outside_peer` and
// `lod_disagreements` 0 everywhere. The finer look removes 60 to 85 % of
// the resolution share; the second phase draws 16 to 21 % fewer parts at
// 15 s (at 0 s the holes swing more from run to run than that), and the
// engine's time drops by 10 to 16 % at 0 and 15 s, within the noise
// elsewhere.
//
// Where the time goes: not the engine's raster. The peer drawing exactly the
// draws the engine's culling kept (both phases) takes 250, 514, 399, 245,
// 64.5 ms (first run after; `over_survivors_peer` 1.30, 1.22, 1.16, 1.24,
// 1.36, and 1.05 to 1.35 in the second): vertex pulling and indirect draws
// cost the engine a quarter more than a raw loop of the same draws, and the
// rest of its time over the floor is what the cull keeps. The first phase
// draws 0.74, 2.08, 0.99, 1.27, 0.70 M triangles (floor: 0.58, 1.38, 0.70,
// 0.95, 0.67 M in all), the second 2.05, 3.35, 3.43, 1.46, 0.05 M: the
// second phase's survivors are the engine's excess. Of those counted as box
// size, 0 to 9 a camera have a mesh part whose own box the frame's depth
// hides (`box_size_part_box_hides`): a box per mesh part would cull nothing
// more, the parts of these meshes each filling their instance's box; 231,
// 729, 987, 622 and 3 of 516, 2540, 2352, 1291 and 35 (third run after) are
// hidden by the floor's own depth (`box_size_floor_depth_hides`): seen
// through the gaps of cut-out leaves, which the engine must draw as cut-outs
// and the floor draws opaque, so that share is below any engine the floor
// could be met by. What is left to cut lies in the phase-1 holes (swaying
// foliage uncovering, for a frame, what neither of the last two showed) and
// the rest of the box size, which needs a bound per cluster of triangles,
// not per instance or per part.
//
// Measured before that (lavapipe, 320×180, LP_NUM_THREADS=8, 2027-01-02,
// two runs at a load of about 11 of 32 cores, the scene as re-cooked that
// afternoon), with each depth pyramid level's last row and column also
// holding what an odd extent's halving leaves (before, the occlusion test
// kept every box whose footprint reached those texels: at 320×180 the last
// 4 rows of the target from level 2 on, 20 from level 4, 52 from level 5, and
// the last 64 columns from level 6):
//   camera  engine      floor                  peer                  phase-2 draws (M tris)
//   0 s     404 / 394   67.1 = 6.03 / 6.64     1372 = 0.29 / 0.29    2854 (2.14) / 2085 (1.58)
//   7.5 s   746 / 631    156 = 4.77 / 4.78      748 = 1.00 / 0.96    4734 (3.69) / 3986 (3.06)
//   15 s    623 / 570   76.2 = 8.17 / 8.02      968 = 0.64 / 0.66    5375 (4.12) / 5314 (4.06)
//   22.5 s  337 / 315   98.1 = 3.43 / 3.51      397 = 0.85 / 0.90    1941 (1.51) / 2007 (1.55)
//   30 s    108 / 99.4  63.0 = 1.71 / 1.61     72.1 = 1.49 / 1.48      43 (0.06) /   42 (0.05)
// (floor and peer ms of the first run), median `over_floor` 4.77 and 4.78;
// by cause (first run / second): phase-1 guess 202/217, 993/991, 406/392,
// 469/476, 29/31; box size 532/537, 2552/2604, 2462/2368, 1173/1150, 40/37;
// pyramid resolution 438/337, 672/733, 1170/1012, 424/382, 0/1; phase-1
// holes 1868/1199, 1383/532, 1686/1878, 288/423, 0/0; `past_pyramid_own_test`,
// `engine_draws_outside_peer` and `lod_disagreements` 0 everywhere. The same
// settings just before the change (the scene as cooked that morning, a load
// of about 8): engine 352, 572, 528, 304, 96.1 ms, `over_floor` 6.24, 4.45,
// 7.93, 3.62, 1.77 (median 4.45), phase-2 draws 3635, 4506, 5131, 2090, 45;
// holes 2874, 1025, 1672, 476, 0. The second phase draws fewer parts at 0 s
// and 22.5 s; elsewhere the change is within what the wind moves from one
// run to the next (the holes at 7.5 s: 1383 and 532).
//
// What flips the shown flags with the camera held is the wind. Read two
// frames apart with the camera at 7.5 s, temporal anti-aliasing (and so the
// sub-texel jitter) off: 3000 to 3800 texels change their node and 8300
// their depth, 2800 to 3700 of them on the same triangle of the same part
// (the leaf cards, and the trunks and branches too, sway), and the flags of
// 70 to 350 nodes change a frame. With the wind's strength and its noise's
// scroll speed also 0: 0 to 2 texels change their node, 3 to 5 their depth
// (the node animations), and 0 or 1 node changes its flag. The holes of the
// first phase are where swaying foliage uncovers, for a frame, what neither
// of the last two frames showed; the rest of the cull cannot know them.
//
// The node boxes are tight: each is its mesh's box in the node's own frame
// (the cull moves its corners into clip space, so no box is ever re-boxed
// after a rotation), and the meshes' cooked boxes equal the boxes of their
// vertices (all levels) for all 27,753 instances. Only a swaying copy's box
// differs, and before it held every place the wind had taken the copy since
// it activated; it is now the box of the copy's two position buffers (this
// frame's and the last), so it follows the sway and shrinks again. Read back
// at the five cameras, 9,400 to 12,200 nodes (the swaying ones) have a box
// that leaves their mesh's by more than 1 % of an extent, but the node boxes'
// volume is 1.003 to 1.007 times the vertices' boxes' on average. The
// survivors counted as `past_pyramid_box_size` stayed where they were (before
// / after, two runs after; same settings as above, the machine quiet):
// 524 / 692, 491; 2420 / 2512, 2505; 2363 / 2424, 2246; 1112 / 1227, 1238;
// 40 / 41, 41 (engine ms 356, 615, 510, 318, 109 / 363, 557, 478, 291, 86.7,
// `over_floor` 6.64, 4.91, 7.55, 3.88, 1.87 / 6.29, 4.37, 7.23, 3.42, 1.55,
// median 4.91 / 4.37; second run after 7.01, 4.44, 7.49, 3.64, 1.61, median
// 4.44), `engine_draws_outside_peer` and `lod_disagreements` 0 throughout.
// So what the cull keeps for its box size is the box itself: a tree's crown
// or a rock fills a part of its box, and the occlusion test takes the box's
// nearest depth over its whole screen rectangle. A bound tighter than one box
// per instance (per mesh part, or per cluster of triangles) would cut that
// share; the node boxes cannot.
//
// Measured earlier (lavapipe, 320×180, LP_NUM_THREADS=4, 2027-01-02, one run
// each while other sessions ran, so the ms are noisy; cameras at 0, 7.5, 15,
// 22.5 and 30 s). The peer places the instances by the frame's own GPU
// transforms and node boxes: `engine_draws_outside_peer` and
// `lod_disagreements` are 0 at every camera (placed by the hierarchy's copy,
// the camera at 22.5 s failed with one mesh part outside; with the meshes'
// boxes for the frustum, 7.5, 22.5 and 30 s failed with one or two, nodes
// whose GPU box reaches into the view while the mesh's does not).
// `past_pyramid_own_test` is 0 everywhere. With the first phase drawing
// what either of the last two frames showed (engine, floor = `over_floor`,
// peer = `over_peer`, second-phase draws and M triangles):
//   camera  engine  floor          peer            phase-2 draws (M tris)
//   0 s     317     54.5 = 5.81    1158 = 0.27     2207 (1.70)
//   7.5 s   618      136 = 4.55     665 = 0.93     4525 (3.51)
//   15 s    531     70.9 = 7.49     836 = 0.64     5307 (4.05)
//   22.5 s  283     81.9 = 3.46     318 = 0.89     1875 (1.46)
//   30 s    89.5    54.3 = 1.65    63.5 = 1.41       40 (0.05)
// median `over_floor` 4.55 (the goal is 2.5). By cause: phase-1 guess 206,
// 973, 423, 468, 33; box size 541, 2437, 2301, 1061, 37; pyramid resolution
// 332, 916, 1238, 322, 0; phase-1 holes 1319, 1053, 1708, 437, 0;
// `engine_shown_changed` 100, 497, 296, 248, 12. The same bench on the
// engine whose first phase draws only what the last frame showed (the
// machine busier: load about 15 of 32 cores):
//   0 s     478      157 = 3.05    1352 = 0.35     3013 (2.28)
//   7.5 s   685      135 = 5.07     733 = 0.93     5298 (4.06)
//   15 s    604     68.1 = 8.87     893 = 0.68     6183 (4.70)
//   22.5 s  336     91.8 = 3.66     336 = 1.00     2394 (1.85)
//   30 s    112     58.6 = 1.91    71.3 = 1.57       51 (0.06)
// (the floor at 0 s was an outlier of that run; about 50 ms elsewhere), by
// cause: phase-1 guess 141, 633, 242, 325, 19; box size 561, 2787, 2485,
// 1377, 47; resolution 268, 781, 1330, 451, 1; phase-1 holes 2157, 1462,
// 2254, 445, 0. The second phase draws 12 to 27 % fewer parts; the holes
// shrink by about a third at 0, 7.5 and 15 s but stay the largest share
// there, with the box size. The camera's sub-texel jitter is not what flips
// most flags: with it off (temporal anti-aliasing off, first three cameras)
// 74, 392 and 175 nodes still change a frame and the holes stay (1184, 889,
// 1535). What shows and hides them with the camera held is not found yet
// (moving geometry, or streaming, would).
//
// Earlier, with a peer placed by the hierarchy's transforms and the meshes'
// boxes, on lavapipe, 320×180, LP_NUM_THREADS=8 (the machine quiet: load
// about 5 of 32 cores), 2027-01-02, a fresh MESA_SHADER_CACHE_DIR, cameras at
// 0, 7.5, 15, 22.5 and 30 s; engine ms / floor ms = `over_floor`, engine ms /
// peer ms = `over_peer`. With the occlusion test reading at most 2×2 pyramid
// texels (the finest level where the box's footprint spans two texels):
//   camera  engine  floor          peer            phase-2 draws (M tris)
//   0 s     364     48.5 = 7.51    1246 = 0.29     4395 (3.33)
//   7.5 s   399     37.2 = 10.7     659 = 0.61     3304 (2.45)
//   15 s    600     64.7 = 9.28     795 = 0.75     7289 (5.53)
//   22.5 s  332     74.5 = 4.46     331 = 1.00     2728 (2.13)
//   30 s    86.6    55.9 = 1.55    61.4 = 1.41       66 (0.08)
// median `over_floor` 7.51; of the second phase's draws owning no floor
// texel, 406, 642, 2026, 866 and 48 were beyond any box test and 3960, 2609,
// 5114, 1749 and 5 hidden by the frame's depth at full resolution. Most of
// those are small boxes (5 to 16 texels wide with the test's margin) judged
// at a level whose 2×2 texels reach four times past them. Reading up to 4×4
// texels at the finest level where the footprint fits (at most twice the
// box; never culling more than the frame's depth hides):
//   camera  engine  floor          peer            phase-2 draws (M tris)
//   0 s     268     53.2 = 5.03    1291 = 0.21     2912 (2.18)
//   7.5 s   238     39.4 = 6.04     656 = 0.36     2368 (1.78)
//   15 s    504     73.1 = 6.90     875 = 0.58     5399 (4.13)
//   22.5 s  320     74.3 = 4.31     330 = 0.97     2332 (1.81)
//   30 s    94.5    52.6 = 1.80    64.0 = 1.48       63 (0.07)
// median `over_floor` 5.03 (a second run: 6.43, 6.36, 7.35, 3.71, 1.69,
// median 6.36; the goal is 2.5), `engine_draws_outside_peer` and
// `lod_disagreements` 0 everywhere. By cause: phase-1 guess 68, 47, 142, 183,
// 16; box size 377, 636, 1966, 861, 46; pyramid resolution 122, 833, 980,
// 511, 2; `past_pyramid_own_test` 2383, 849, 2304, 848, 0 (then not told
// apart from the first phase's holes, below).
//
// What that last share was (2027-01-02, same settings but LP_NUM_THREADS=4:
// other sessions ran, load about 6 of 32 cores; one run, so the ms are
// noisier): the kernel's inputs are the CPU's. The GPU's world transforms
// equal the hierarchy's for all but 10 to 13 instances (node animations;
// `instances_moved_on_gpu`), the kernel's matrix is by its host code the
// camera's world-to-clip (bytes 256 to 319 of the record the raster pass
// draws with), and the engine's
// "Depth Pyramid" read back at all eight levels and tested here hides only
// 323 of the 2,602 draws a pyramid of the final depth hides at 0 s. Its
// levels differ from the final depth's pyramid at only 41, 36, 26, 16, 7 and
// 3 texels of levels 0 to 5, but those are holes: texels where the first
// phase drew nothing that the second phase then filled, and at the coarse
// levels a small box's test reads, one such texel spans 8 to 16 frame texels
// and keeps every box behind it. The holes come from the shown flags: with
// the camera held, 67 to 298 nodes a frame (`engine_shown_changed`) are
// shown in one frame and not the next or the other way round (at 0 s, 285
// shown now, 280 the frame before, 240 in both), so the first phase misses
// them and the second draws what lies behind them. Small and thin nodes
// covering a texel or not as the sub-texel jitter moves would do that (not
// yet confirmed: a frame without jitter would tell).
//   camera  engine  floor          peer            phase-2 draws (M tris)
//   0 s     302     45.1 = 6.69    1136 = 0.27     3140 (2.37)
//   7.5 s   224     38.0 = 5.89     643 = 0.35     2468 (1.85)
//   15 s    527     67.5 = 7.81     837 = 0.63     5544 (4.23)
//   30 s    96.6    52.4 = 1.84    59.7 = 1.62       60 (0.07)
// By cause: phase-1 guess 57, 44, 131, 16; box size 374, 683, 1926, 47;
// pyramid resolution 135, 744, 1071, 2; `past_pyramid_phase1_holes` 2279,
// 807, 2220, 0; `past_pyramid_own_test` 323, 184, 180, 0 (not examined
// further; the CPU's camera is the one after the frame read, whose jitter
// differs). The camera at 22.5 s failed this run with one
// mesh part outside the peer, and an earlier run that placed the peer's
// instances by the GPU's transforms read after the frame failed at 15 s
// with nine; likely the 10 to 13 animated instances, which move between
// the frame the engine culled and the transforms the peer reads
// (`lod_disagreements` was 1 at 0 s and 30 s in the same run): the peer
// needs the transforms of the very frame it is compared with. That earlier run measured 22.5 s
// at engine 274, floor 75.3 = 3.64, holes 707, own test 92.
//
// Where the first frame after launch goes (`orsane run-custom --benchmark
// ray-tracing-inline --render-resolution 320 180`, lavapipe, LP_NUM_THREADS=8,
// 2027-01-02, sampled with `perf record -F 250` and stacks read with gdb):
// with an empty MESA_SHADER_CACHE_DIR the first frame shows 22.7 s after the
// run starts, with the driver's cache warm 3.3 s. Of the CPU time in that
// window (25.7 s over 22.7 s of wall time: about one core), 66 % is LLVM and
// 12 % the code it emits, 5 % lavapipe itself, 11 % the C library's
// allocator and 0.7 % the program; 79 % of it falls on one lavapipe thread
// (the queue's), where llvmpipe compiles each shader variant at its first
// dispatch or draw rather than when the pipeline is created. The difference
// between the cold and the warm first frame (19.4 s) is therefore the
// driver's deferred compilation, serial on its queue thread, which the
// program cannot spread over more threads by creating its pipelines in
// parallel; the acceleration-structure builds and the first raster are in
// the 3.3 s a warm first frame takes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "benchmark_scene.hpp"
#include "peers/cut_out_maps.hpp"
#include "peers/raster_cut_out.hpp"
#include "peers/raw_vulkan.hpp"
#include "scene_geometry.hpp"
#include "scene_materials.hpp"
#include "tavik_source_root.hpp"
#include "tavik_texture_streamer/texture_streamer.hpp"
#include "tavik_visibility_buffer/toggles.hpp"
#include "tavik_visibility_buffer/vbuffer_layout.hpp"

namespace {

namespace rv = tavik_bench::raw_vulkan;
using tavik_bench::CutOut;

// The frame extents the bench measures at, by its second argument. A process
// loads the scene once, at the extent of its first case: run each extent's
// cases in a process of their own (a filter ending in `/0/` or `/1/`).
constexpr std::array<std::array<std::uint32_t, 2>, 2> kExtents{{{320, 180}, {640, 360}}};
// The extent of the process's cases (its first case's), which the peer's targets take.
std::uint32_t frame_width = kExtents[0][0];
std::uint32_t frame_height = kExtents[0][1];
constexpr int kCameras = 5;
constexpr std::string_view kRasterPass = "VBuffer Raster Opaque Pass (indirect)";
constexpr std::string_view kEngineDepth = "Current Depth Target";
constexpr std::string_view kEngineVisibility = "Current Visibility buffer indices";
// How far the floor may lie from the engine's frame, as shares of the
// frame's: the covered texels of the nodes only one of them shows, and the
// difference of their covered texels, within 3 % of the frame's covered
// texels; the counts of nodes they show within 5 %. The peer draws the
// leaves where their meshes place them, the engine where the wind has swayed
// them this frame: measured at the five cameras, 0.1 to 2.2 % of the texels
// lie on nodes only one of them shows (a texel or two each: 7 to 393 nodes
// each way) and the counts differ by 0 to 2.3 %, while a floor drawing its
// cut-out parts opaque shows 17 to 18 % fewer nodes at 15 and 22.5 s.
constexpr double kFloorTexelTolerance = 0.03;
constexpr double kFloorNodeTolerance = 0.05;
constexpr std::string_view kEnginePyramid = "Depth Pyramid";  // of the first phase's depth
// Of the depth after the second phase's near culling drew (see `kSecondPhaseLabels`).
constexpr std::string_view kEngineNearPyramid = "Depth Pyramid Near";
constexpr std::string_view kVisibleNodes = "Current Node Visibility Flags";
constexpr std::string_view kPreviousVisibleNodes = "Previous Node Visibility Flags";
// Frames drawn at a new camera before one is timed: the histories of the
// occlusion cull and the frames still in flight from the last camera.
constexpr int kWarmUpFrames = 2 * tavik_bench::BenchmarkScene::kFramesInFlight;
constexpr int kPeerRuns = 5;

struct PushConstants {
  glm::mat4 local_to_clip;
  std::uint32_t instance;
  float alpha_factor = 1.0F;  // a cut-out part's: its material's, which its map's alpha is scaled by
  float alpha_cutoff = 0.0F;
};
static_assert(sizeof(PushConstants) == 76);

struct PeerDraw {
  std::uint32_t mesh = 0;
  std::uint32_t category = 0;  // 0 as authored, 1 mirrored, 2 two-sided: the engine's raster categories
  PushConstants constants{};
  std::uint32_t index_count = 0;
  std::uint32_t first_index = 0;
  std::int32_t vertex_offset = 0;
  std::uint32_t draw_slot = 0;       // the global mesh part the engine's culling names the draw by
  std::optional<std::uint32_t> map;  // a cut-out part's map; none for an opaque one
};

// The raw draw loop and what it draws from.
struct RasterPeer {
  RasterPeer(const tavik_bench::SceneGeometry& geometry, std::span<const rv::MapLevel> map_levels)
      : maps(device, map_levels, sizeof(PushConstants)) {
    for (const tavik_bench::SceneMesh& mesh : geometry.meshes) {
      vertices.push_back(device.buffer(mesh.positions.size() * 4, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                                       std::as_bytes(std::span(mesh.positions))));
      indices.push_back(device.buffer(mesh.indices.size() * 4, VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
                                      std::as_bytes(std::span(mesh.indices))));
      // A mesh without texture coordinates reads (0, 0), as the engine's does.
      const std::vector<float> zeros(mesh.texcoords.empty() ? mesh.positions.size() / 3 * 2 : 0, 0.0F);
      const std::span<const float> texcoords = mesh.texcoords.empty() ? std::span(zeros) : std::span(mesh.texcoords);
      texcoord_buffers.push_back(
          device.buffer(texcoords.size() * 4, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, std::as_bytes(texcoords)));
    }
    color =
        device.image(frame_width, frame_height, VK_FORMAT_R16G16B16A16_UINT,
                     VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, VK_IMAGE_ASPECT_COLOR_BIT);
    depth = device.image(frame_width, frame_height, VK_FORMAT_D32_SFLOAT,
                         VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                         VK_IMAGE_ASPECT_DEPTH_BIT);
    depth_copy = device.buffer(std::uint64_t{frame_width} * frame_height * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    color_copy = device.buffer(std::uint64_t{frame_width} * frame_height * 8, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    layout = maps.layout();
    const VkShaderModule vertex = device.shader(rv::read_spirv(TAVIK_RASTER_PEER_VERTEX));
    const VkShaderModule fragment = device.shader(rv::read_spirv(TAVIK_RASTER_PEER_FRAGMENT));
    const VkShaderModule cut_out_vertex = device.shader(rv::read_spirv(TAVIK_RASTER_PEER_CUT_OUT_VERTEX));
    const VkShaderModule cut_out_fragment = device.shader(rv::read_spirv(TAVIK_RASTER_PEER_CUT_OUT_FRAGMENT));
    rv::Device::RasterState state{.color = VK_FORMAT_R16G16B16A16_UINT};
    constexpr std::array<VkCullModeFlags, 3> kCull{VK_CULL_MODE_BACK_BIT, VK_CULL_MODE_FRONT_BIT, VK_CULL_MODE_NONE};
    for (std::size_t category = 0; category < kCull.size(); ++category) {
      state.cull = kCull[category];
      state.texcoord_stride = 0;
      pipelines[category] = device.graphics_pipeline(vertex, fragment, layout, state);
      state.texcoord_stride = 8;
      cut_out_pipelines[category] = device.graphics_pipeline(cut_out_vertex, cut_out_fragment, layout, state);
    }
  }

  // The GPU seconds of one rendering of `draws`, in the order given.
  double draw(std::span<const PeerDraw> draws) {
    return device.submit(
        [&](VkCommandBuffer commands) {
          const std::array<VkImageMemoryBarrier, 2> barriers{{
              {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
               nullptr,
               0,
               VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
               VK_IMAGE_LAYOUT_UNDEFINED,
               VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
               VK_QUEUE_FAMILY_IGNORED,
               VK_QUEUE_FAMILY_IGNORED,
               color.image,
               {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}},
              {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
               nullptr,
               0,
               VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
               VK_IMAGE_LAYOUT_UNDEFINED,
               VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
               VK_QUEUE_FAMILY_IGNORED,
               VK_QUEUE_FAMILY_IGNORED,
               depth.image,
               {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1}},
          }};
          vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                               VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                                   VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                                   VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                               0, 0, nullptr, 0, nullptr, barriers.size(), barriers.data());
          auto color_attachment = rv::with_type<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
          color_attachment.imageView = color.view;
          color_attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
          color_attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
          color_attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
          auto depth_attachment = rv::with_type<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
          depth_attachment.imageView = depth.view;
          depth_attachment.imageLayout = VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL;
          depth_attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
          depth_attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
          depth_attachment.clearValue.depthStencil = {0.0F, 0};
          auto rendering = rv::with_type<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
          rendering.renderArea = {{0, 0}, {frame_width, frame_height}};
          rendering.layerCount = 1;
          rendering.colorAttachmentCount = 1;
          rendering.pColorAttachments = &color_attachment;
          rendering.pDepthAttachment = &depth_attachment;
          vkCmdBeginRendering(commands, &rendering);
          const VkViewport viewport{0.0F, float(frame_height), float(frame_width), -float(frame_height), 0.0F, 1.0F};
          vkCmdSetViewport(commands, 0, 1, &viewport);
          const VkRect2D scissor{{0, 0}, {frame_width, frame_height}};
          vkCmdSetScissor(commands, 0, 1, &scissor);
          std::optional<std::pair<bool, std::uint32_t>> bound_pipeline;
          std::optional<std::uint32_t> bound_mesh;
          std::optional<std::uint32_t> bound_map;
          for (const PeerDraw& d : draws) {
            const std::pair pipeline(d.map.has_value(), d.category);
            if (bound_pipeline != pipeline) {
              vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS,
                                (d.map ? cut_out_pipelines : pipelines).at(d.category));
              bound_pipeline = pipeline;
              bound_mesh.reset();
            }
            if (d.map && bound_map != d.map) {
              const VkDescriptorSet set = maps.set(*d.map);
              vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
              bound_map = d.map;
            }
            if (bound_mesh != d.mesh) {
              const VkDeviceSize offset = 0;
              vkCmdBindVertexBuffers(commands, 0, 1, &vertices[d.mesh].buffer, &offset);
              if (d.map) vkCmdBindVertexBuffers(commands, 1, 1, &texcoord_buffers[d.mesh].buffer, &offset);
              vkCmdBindIndexBuffer(commands, indices[d.mesh].buffer, 0, VK_INDEX_TYPE_UINT32);
              bound_mesh = d.mesh;
            }
            vkCmdPushConstants(commands, layout, VK_SHADER_STAGE_ALL, 0, sizeof(PushConstants), &d.constants);
            vkCmdDrawIndexed(commands, d.index_count, 1, d.first_index, d.vertex_offset, 0);
          }
          vkCmdEndRendering(commands);
        },
        true);
  }

  // The share of the depth target's texels the last rendering wrote a surface
  // to, and the instances that own at least one of them with how many (from
  // the visibility target): what a depth pre-pass of that rendering finds.
  std::pair<double, std::map<std::uint32_t, std::uint64_t>> covered() {
    device.submit([&](VkCommandBuffer commands) {
      const std::array<VkImageMemoryBarrier, 2> barriers{{
          {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
           nullptr,
           VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
           VK_ACCESS_TRANSFER_READ_BIT,
           VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL,
           VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
           VK_QUEUE_FAMILY_IGNORED,
           VK_QUEUE_FAMILY_IGNORED,
           depth.image,
           {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1}},
          {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
           nullptr,
           VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
           VK_ACCESS_TRANSFER_READ_BIT,
           VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
           VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
           VK_QUEUE_FAMILY_IGNORED,
           VK_QUEUE_FAMILY_IGNORED,
           color.image,
           {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}},
      }};
      vkCmdPipelineBarrier(commands,
                           VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, barriers.size(), barriers.data());
      const VkBufferImageCopy depth_region{
          0, 0, 0, {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1}, {0, 0, 0}, {frame_width, frame_height, 1}};
      vkCmdCopyImageToBuffer(commands, depth.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, depth_copy.buffer, 1,
                             &depth_region);
      const VkBufferImageCopy color_region{
          0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {frame_width, frame_height, 1}};
      vkCmdCopyImageToBuffer(commands, color.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, color_copy.buffer, 1,
                             &color_region);
    });
    const auto* depths = static_cast<const float*>(depth_copy.mapped);
    const auto* texels = static_cast<const std::uint16_t*>(color_copy.mapped);
    std::map<std::uint32_t, std::uint64_t> owners;
    for (std::size_t i = 0; i < std::size_t{frame_width} * frame_height; ++i) {
      if (depths[i] > 0.0F) ++owners[std::uint32_t{texels[4 * i]} | std::uint32_t{texels[4 * i + 1]} << 16];
    }
    return {tavik_bench::covered_share(std::span(static_cast<const std::byte*>(depth_copy.mapped),
                                                 std::size_t{frame_width} * frame_height * 4),
                                       frame_width * 4, frame_width, frame_height),
            std::move(owners)};
  }

  rv::Device device;
  rv::CutOutMaps maps;  // made after the device, gone before it
  std::vector<rv::Buffer> vertices, indices, texcoord_buffers;
  rv::Image color, depth;
  rv::Buffer depth_copy, color_copy;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  std::array<VkPipeline, 3> pipelines{};          // by raster category
  std::array<VkPipeline, 3> cut_out_pipelines{};  // by raster category, testing the part's map
};

// A part the world's raster lists hold for an instance whose box is in the camera's frustum.
struct PlacedPart {
  std::uint32_t instance = 0;  // into `SceneGeometry::instances`
  const tavik_bench::NodeRasterPart* part = nullptr;
};

std::vector<PlacedPart> frustum_parts(const tavik_bench::SceneGeometry& geometry,
                                      const std::map<std::uint32_t, std::vector<tavik_bench::NodeRasterPart>>& parts,
                                      const tavik_camera::Camera& camera) {
  std::vector<PlacedPart> placed;
  for (std::uint32_t i = 0; i < geometry.instances.size(); ++i) {
    const tavik_bench::SceneInstance& instance = geometry.instances[i];
    const auto node = parts.find(instance.slot);
    if (node == parts.end() || !tavik_bench::in_frustum(geometry, instance, camera.current.world_to_clip)) continue;
    for (const tavik_bench::NodeRasterPart& part : node->second) placed.push_back({i, &part});
  }
  return placed;
}

// The u32 of `words` at `index`, if it holds one.
std::optional<std::uint32_t> word_at(std::span<const std::byte> words, std::size_t index) {
  if ((index + 1) * 4 > words.size()) return std::nullopt;
  std::uint32_t word = 0;
  std::memcpy(&word, words.data() + index * 4, 4);
  return word;
}

bool node_flagged(std::span<const std::byte> flags, std::uint32_t node) {
  return ((word_at(flags, node / 32).value_or(0) >> (node % 32)) & 1U) != 0;
}

// The draws of the parts of `placed` whose instance `keep` accepts, each at
// the level the world designated for its node (`levels`, the "Node Selected
// LOD Buffer") as the engine's culling draws it, grouped by category and mesh.
template <class Keep>
std::vector<PeerDraw> designated_draws(const tavik_bench::SceneGeometry& geometry, std::span<const PlacedPart> placed,
                                       std::span<const std::byte> levels, const tavik_camera::Camera& camera,
                                       const std::map<std::uint32_t, CutOut>& cut_outs, Keep keep) {
  std::vector<PeerDraw> draws;
  for (const PlacedPart& p : placed) {
    if (!keep(p.instance)) continue;
    const tavik_bench::SceneInstance& instance = geometry.instances[p.instance];
    const tavik_bench::NodeRasterPart part =
        tavik_bench::part_at_level(*p.part, word_at(levels, instance.slot).value_or(0));
    PeerDraw& d = draws.emplace_back(
        part.mesh, part.category, PushConstants{camera.current.world_to_clip * instance.world_from_local, p.instance},
        part.index_count, part.first_index, part.vertex_offset, part.draw_slot);
    if (const auto cut_out = cut_outs.find(part.draw_slot); part.cut_out && cut_out != cut_outs.end()) {
      d.map = cut_out->second.map;
      d.constants.alpha_factor = cut_out->second.alpha_factor;
      d.constants.alpha_cutoff = cut_out->second.alpha_cutoff;
    }
  }
  std::ranges::sort(draws, {}, [](const PeerDraw& d) { return std::tuple(d.map, d.category, d.mesh); });
  return draws;
}

// The instances and the triangles of `draws`.
std::pair<std::uint64_t, std::uint64_t> work_of(std::span<const PeerDraw> draws) {
  std::uint64_t triangles = 0;
  std::vector<std::uint32_t> instances;
  for (const PeerDraw& d : draws) {
    triangles += d.index_count / 3;
    instances.push_back(d.constants.instance);
  }
  std::ranges::sort(instances);
  instances.erase(std::unique(instances.begin(), instances.end()), instances.end());
  return {instances.size(), triangles};
}

// The draws of `draws` whose instance's node has its bit in `flags`.
std::vector<PeerDraw> flagged_draws(const tavik_bench::SceneGeometry& geometry, std::span<const PeerDraw> draws,
                                    std::span<const std::byte> flags) {
  std::vector<PeerDraw> kept;
  for (const PeerDraw& d : draws) {
    if (node_flagged(flags, geometry.instances[d.constants.instance].slot)) kept.push_back(d);
  }
  return kept;
}

// The culling's buckets of the opaque pass's stages (3 raster categories a stage).
std::vector<std::uint32_t> opaque_buckets() {
  std::vector<std::uint32_t> stages{0, 1};  // opaque, alpha-tested
  if (!tavik_visibility_buffer::kSeparateWaterTargets.get()) stages.push_back(5);
  std::vector<std::uint32_t> buckets;
  for (const std::uint32_t stage : stages) {
    for (std::uint32_t category = 0; category < 3; ++category) buckets.push_back(3 * stage + category);
  }
  return buckets;
}
// The second phase's two cullings, by the label of their buckets' buffers:
// the near one first (its survivors within the engine's near-first distance,
// tested against the first phase's pyramid), then the rest (the plain names:
// the render graph answers a name with the last buffer of that name, and the
// second phase's are created last), tested against the pyramid of the depth
// both draws before it left.
constexpr std::array<std::string_view, 2> kSecondPhaseLabels{" (near first)", ""};
std::string count_buffer(std::uint32_t bucket, std::string_view label) {
  return fmt::format("MDI Count Buffer{} {}", label, bucket);
}
std::string command_buffer(std::uint32_t bucket, std::string_view label) {
  return fmt::format("MDI Indirect Draw Indexed Buffer{} {}", label, bucket);
}

// What the engine's second culling phase drew in the opaque stages, both its
// cullings: per draw slot its instances and index count, from its indirect
// commands (24 bytes: draw id, index count, instance count, ...), as many as
// word 1 of the bucket's count buffer says. The first phase draws the nodes
// its frame showed the frame before, in the frustum; the second what the
// depth pyramids do not hide.
struct DrawnSlot {
  std::uint64_t instances = 0;
  std::uint32_t index_count = 0;
};
std::optional<std::map<std::uint32_t, DrawnSlot>> engine_second_phase(
    const std::map<std::string, tavik_render_graph::InspectionReadbackAnswer, std::less<>>& answers) {
  std::map<std::uint32_t, DrawnSlot> slots;
  for (const std::string_view label : kSecondPhaseLabels) {
    for (const std::uint32_t bucket : opaque_buckets()) {
      const auto counts = answers.find(count_buffer(bucket, label));
      const auto commands = answers.find(command_buffer(bucket, label));
      if (counts == answers.end() || commands == answers.end()) continue;  // the bucket drew nothing this frame
      const std::optional<std::uint32_t> count = word_at(counts->second.contents, 1);
      if (!count || std::uint64_t{*count} * 24 > commands->second.contents.size()) return std::nullopt;
      for (std::uint32_t c = 0; c < *count; ++c) {
        DrawnSlot& slot = slots[*word_at(commands->second.contents, std::size_t{c} * 6)];
        slot.index_count = *word_at(commands->second.contents, std::size_t{c} * 6 + 1);
        slot.instances += *word_at(commands->second.contents, std::size_t{c} * 6 + 2);
      }
    }
  }
  return slots;
}

std::string entries_buffer(std::uint32_t bucket, std::string_view label) {
  return fmt::format("MDI Per Draw Data Compacted{} {}", label, bucket);
}

// The draw slot and the node slot of every instance the engine's second
// phase drew in the opaque stages, once per mesh part it drew, and whether
// its near culling drew it: the per-draw entries (12 bytes: node, mesh part,
// instance) of each command's range, which starts at the command's first
// instance.
using SlotNode = std::pair<std::uint32_t, std::uint32_t>;
struct SecondPhaseDraw {
  SlotNode draw;
  bool near_first = false;
};
std::vector<SecondPhaseDraw> engine_second_phase_nodes(
    const std::map<std::string, tavik_render_graph::InspectionReadbackAnswer, std::less<>>& answers) {
  std::vector<SecondPhaseDraw> nodes;
  for (const std::string_view label : kSecondPhaseLabels) {
    for (const std::uint32_t bucket : opaque_buckets()) {
      const auto counts = answers.find(count_buffer(bucket, label));
      const auto commands = answers.find(command_buffer(bucket, label));
      const auto entries = answers.find(entries_buffer(bucket, label));
      if (counts == answers.end() || commands == answers.end() || entries == answers.end()) continue;
      const std::uint32_t count = word_at(counts->second.contents, 1).value_or(0);
      for (std::uint32_t c = 0; c < count; ++c) {
        const std::uint32_t slot = word_at(commands->second.contents, std::size_t{c} * 6).value_or(0);
        const std::uint32_t instances = word_at(commands->second.contents, std::size_t{c} * 6 + 2).value_or(0);
        const std::uint32_t first = word_at(commands->second.contents, std::size_t{c} * 6 + 5).value_or(0);
        for (std::uint32_t e = first; e < first + instances; ++e) {
          if (const auto node = word_at(entries->second.contents, std::size_t{e} * 3)) {
            nodes.push_back({{slot, *node}, label == kSecondPhaseLabels[0]});
          }
        }
      }
    }
  }
  return nodes;
}

// The footprint of `box` carried into clip space by `to_clip` on the depth
// target as the occlusion test bounds it: the texels whose centre the box's
// screen rectangle, grown by a quarter texel each way, reaches (the texels it
// lies in where it lies between two rows or columns of centres), rows from
// the top, clamped to the target; none for a box with a corner on or behind
// the eye plane, or off the screen.
std::optional<tavik_bench::BoxFootprint> box_footprint(const tavik_bench::LocalBox& box, const glm::mat4& to_clip) {
  glm::vec2 ndc_lo{1e30F}, ndc_hi{-1e30F};
  tavik_bench::BoxFootprint footprint;
  for (int corner = 0; corner < 8; ++corner) {
    const glm::vec4 c =
        to_clip * glm::vec4{(corner & 1) != 0 ? box.max[0] : box.min[0], (corner & 2) != 0 ? box.max[1] : box.min[1],
                            (corner & 4) != 0 ? box.max[2] : box.min[2], 1.0F};
    if (c.w <= 0.0F) return std::nullopt;
    ndc_lo = glm::min(ndc_lo, glm::vec2(c) / c.w);
    ndc_hi = glm::max(ndc_hi, glm::vec2(c) / c.w);
    footprint.nearest = std::max(footprint.nearest, c.z / c.w);
  }
  const glm::vec2 size{frame_width, frame_height};
  const glm::vec2 from = glm::vec2(ndc_lo.x * 0.5F + 0.5F, 0.5F - ndc_hi.y * 0.5F) * size - 0.25F;
  const glm::vec2 to = glm::vec2(ndc_hi.x * 0.5F + 0.5F, 0.5F - ndc_lo.y * 0.5F) * size + 0.25F;
  glm::vec2 first = glm::ceil(from - 0.5F);
  glm::vec2 last = glm::floor(to - 0.5F);
  for (int k = 0; k < 2; ++k) {
    if (last[k] < first[k]) {
      first[k] = std::floor(from[k]);
      last[k] = std::floor(to[k]);
    }
  }
  if (glm::any(glm::greaterThan(first, size - 1.0F)) || glm::any(glm::lessThan(last, glm::vec2(0.0F)))) {
    return std::nullopt;  // off the screen: nothing to test against
  }
  footprint.lo = glm::ivec2(glm::max(first, glm::vec2(0.0F)));
  footprint.hi = glm::ivec2(glm::min(last, size - 1.0F));
  return footprint;
}

// Whether every one of the `splits`³ equal boxes `box` divides into (an axis
// without extent left whole) passes `hidden`: the occlusion test asked of the
// box's parts, each with its own screen rectangle and nearest depth.
template <class Hidden>
bool sub_boxes_hidden(const tavik_bench::LocalBox& box, const glm::mat4& to_clip, int splits, const Hidden& hidden) {
  std::array<int, 3> counts{};
  for (int k = 0; k < 3; ++k) counts[k] = box.max[k] > box.min[k] ? splits : 1;
  const auto at = [&](int k, int i) {
    const float t = float(i) / float(counts[k]);
    return box.min[k] * (1.0F - t) + box.max[k] * t;
  };
  for (int z = 0; z < counts[2]; ++z) {
    for (int y = 0; y < counts[1]; ++y) {
      for (int x = 0; x < counts[0]; ++x) {
        const tavik_bench::LocalBox part{{at(0, x), at(1, y), at(2, z)}, {at(0, x + 1), at(1, y + 1), at(2, z + 1)}};
        if (!hidden(box_footprint(part, to_clip))) return false;
      }
    }
  }
  return true;
}

// Whether `hidden` holds for the box of every run of `triangles` consecutive
// triangles of one draw (in its instance's own space, the mesh as cooked):
// what a bound per cluster of that many triangles could cull, where the
// index order keeps neighbouring triangles together.
template <class Hidden>
bool chunk_boxes_hidden(const tavik_bench::SceneGeometry& geometry, const PeerDraw& draw, const glm::mat4& to_clip,
                        std::uint32_t triangles, const Hidden& hidden) {
  const tavik_bench::SceneMesh& mesh = geometry.meshes[draw.mesh];
  const std::uint32_t end =
      std::min<std::uint32_t>(draw.first_index + draw.index_count, static_cast<std::uint32_t>(mesh.indices.size()));
  for (std::uint32_t first = draw.first_index; first < end; first += 3 * triangles) {
    tavik_bench::LocalBox box{{1e30F, 1e30F, 1e30F}, {-1e30F, -1e30F, -1e30F}};
    for (std::uint32_t i = first; i < std::min(end, first + 3 * triangles); ++i) {
      const std::size_t vertex = std::size_t(draw.vertex_offset) + mesh.indices[i];
      if (3 * vertex + 3 > mesh.positions.size()) return false;
      for (int k = 0; k < 3; ++k) {
        box.min[k] = std::min(box.min[k], mesh.positions[3 * vertex + k]);
        box.max[k] = std::max(box.max[k], mesh.positions[3 * vertex + k]);
      }
    }
    if (!hidden(box_footprint(box, to_clip))) return false;
  }
  return true;
}

// The box of the vertices one draw's indices reach, in its instance's own
// space (the mesh as cooked: a swaying copy's vertices move on the GPU).
tavik_bench::LocalBox part_box(const tavik_bench::SceneGeometry& geometry, const PeerDraw& draw) {
  const tavik_bench::SceneMesh& mesh = geometry.meshes[draw.mesh];
  tavik_bench::LocalBox box{{1e30F, 1e30F, 1e30F}, {-1e30F, -1e30F, -1e30F}};
  for (std::uint32_t i = draw.first_index; i < draw.first_index + draw.index_count && i < mesh.indices.size(); ++i) {
    const std::size_t vertex = std::size_t(draw.vertex_offset) + mesh.indices[i];
    if (3 * vertex + 3 > mesh.positions.size()) continue;
    for (int k = 0; k < 3; ++k) {
      box.min[k] = std::min(box.min[k], mesh.positions[3 * vertex + k]);
      box.max[k] = std::max(box.max[k], mesh.positions[3 * vertex + k]);
    }
  }
  return box;
}

// The engine's "Depth Pyramid" (the first phase's depth, halved level by
// level) as read back with every level in one buffer, shaped like `like` (a
// pyramid of a target of the frame's extent); none when the answer is
// missing or of another extent or size.
std::optional<tavik_bench::CpuPyramid> engine_pyramid(
    const std::map<std::string, tavik_render_graph::InspectionReadbackAnswer, std::less<>>& answers,
    std::string_view name, const tavik_bench::CpuPyramid& like) {
  namespace api = tavik_render_backend_api;
  const auto found = answers.find(name);
  if (found == answers.end() || !found->second.texture || like.extents.empty()) return std::nullopt;
  api::TextureCreateDesc desc;
  desc.format = api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat);
  desc.width = found->second.texture->width;
  desc.height = found->second.texture->height;
  desc.mip_levels = static_cast<std::uint32_t>(like.levels.size());
  const std::span<const std::byte> bytes = found->second.contents;
  if (glm::ivec2(desc.width, desc.height) != like.extents[0] || bytes.size() < desc.size_in_bytes()) {
    return std::nullopt;
  }
  tavik_bench::CpuPyramid read = like;
  for (std::uint32_t level = 0; level < desc.mip_levels; ++level) {
    const glm::ivec2 extent = like.extents[level];
    const std::uint64_t offset = desc.mip_level_offset_in_bytes(level);
    const std::uint64_t pitch = desc.format.aligned_row_pitch(extent.x);
    for (int y = 0; y < extent.y; ++y) {
      std::memcpy(&read.levels[level][std::size_t(y) * extent.x], bytes.data() + offset + y * pitch,
                  std::size_t(extent.x) * 4);
    }
  }
  return read;
}

// The engine's draws that the peer's draws do not cover: an instance of a
// slot the engine drew with another index count (another level's range)
// than the peer draws the slot with, or of a node (`engine_nodes`: draw slot
// and node slot of each) whose part the peer does not draw.
std::uint64_t draws_outside(const std::map<std::uint32_t, DrawnSlot>& engine, std::span<const SlotNode> engine_nodes,
                            std::span<const PeerDraw> peer, const tavik_bench::SceneGeometry& geometry) {
  std::map<std::uint32_t, std::uint32_t> index_count;
  std::set<SlotNode> drawn;
  for (const PeerDraw& d : peer) {
    index_count[d.draw_slot] = d.index_count;
    drawn.emplace(d.draw_slot, geometry.instances[d.constants.instance].slot);
  }
  const auto same_level = [&](std::uint32_t slot) {
    const auto found = index_count.find(slot);
    return found != index_count.end() && found->second == engine.at(slot).index_count;
  };
  std::uint64_t outside = 0;
  for (const auto& [slot, work] : engine) outside += same_level(slot) ? 0 : work.instances;
  for (const SlotNode& d : engine_nodes) outside += same_level(d.first) && !drawn.contains(d) ? 1 : 0;
  return outside;
}

// The nodes a visibility buffer (the engine's "Visibility buffer indices",
// rows `row_pitch` bytes apart) shows, with the texels each owns.
std::map<std::uint32_t, std::uint64_t> engine_visible_nodes(std::span<const std::byte> texels, std::size_t row_pitch) {
  std::map<std::uint32_t, std::uint64_t> nodes;
  for (std::uint32_t y = 0; y < frame_height; ++y) {
    for (std::uint32_t x = 0; x < frame_width; ++x) {
      tavik_visibility_buffer::VbufferChannels channels{};
      if (row_pitch * y + (x + 1) * 8 > texels.size()) continue;
      std::memcpy(channels.data(), texels.data() + row_pitch * y + x * 8, 8);
      if (const auto texel = tavik_visibility_buffer::decode_texel(channels)) ++nodes[texel->node];
    }
  }
  return nodes;
}

void BM_RasterOpaquePass(benchmark::State& state) {
  const auto [width, height] = kExtents.at(static_cast<std::size_t>(state.range(1)));
  frame_width = width;
  frame_height = height;
  tavik_bench::BenchmarkScene* scene =
      tavik_bench::benchmark_scene(state, "raster_pass_bench", frame_width, frame_height);
  if (scene == nullptr) return;
  tavik_bench::Gpu* g = tavik_bench::shipped_gpu("raster_pass_bench");
  const auto camera_index = static_cast<int>(state.range(0));
  // Evenly along the sequence, its first frame to just before its end.
  const double at = scene->sequence_seconds() * 0.999 * camera_index / (kCameras - 1);
  state.SetLabel(fmt::format("camera at {:.1f} s, {}×{}", at, width, height));
  if (!scene->hold(tavik_bench::BenchmarkKind::RayTracingInline, tavik_bench::RenderMode::Inline, at)) {
    state.SkipWithError("the scene has no benchmark sequence");
    return;
  }
  const double engine_seconds = tavik_bench::timed_iterations(
      state, *scene, kWarmUpFrames, [](std::string_view name) { return name == kRasterPass; });
  if (engine_seconds < 0.0) return;

  // What the engine's next frame drew: the share of its depth target with a
  // surface, the nodes it shows and showed the frame before (which its first
  // culling phase draws), and that phase's indirect commands.
  std::vector<std::string> buffer_names{std::string(kVisibleNodes), std::string(kPreviousVisibleNodes)};
  for (const std::string_view label : kSecondPhaseLabels) {
    for (const std::uint32_t bucket : opaque_buckets()) {
      buffer_names.push_back(count_buffer(bucket, label));
      buffer_names.push_back(command_buffer(bucket, label));
      buffer_names.push_back(entries_buffer(bucket, label));
    }
  }
  const std::vector<std::string_view> buffers(buffer_names.begin(), buffer_names.end());
  // What that frame drew with: the world transforms on the GPU (node
  // animations move some instances there every frame), the nodes' boxes the
  // culling tests (which can reach past their meshes'), the levels the world
  // designated and the camera, its sub-texel jitter included.
  auto& world = scene->content().world();
  std::vector<std::byte> frame_transforms;
  std::vector<std::byte> levels;
  std::optional<tavik_camera::Camera> frame_camera;
  std::vector<std::byte> node_boxes;
  const auto answers =
      scene->inspect(std::array{kEngineDepth, kEnginePyramid, kEngineNearPyramid, kEngineVisibility}, buffers, [&] {
        if (world.transform_buffers()) {
          frame_transforms = tavik_bench::read_buffer(*g->devices[0], world.transform_buffers()->world);
        }
        if (world.lod_outputs()) levels = tavik_bench::read_buffer(*g->devices[0], world.lod_outputs()->selected_lod);
        frame_camera.emplace(scene->composer().camera());
        node_boxes = tavik_bench::read_buffer(*g->devices[0], world.current_node_aabbs());
      });
  const auto engine_depth = answers.find(kEngineDepth);
  const auto visible_nodes = answers.find(kVisibleNodes);
  const auto previous_nodes = answers.find(kPreviousVisibleNodes);
  if (engine_depth == answers.end() || !engine_depth->second.texture || visible_nodes == answers.end() ||
      previous_nodes == answers.end()) {
    state.SkipWithError("the frame has no depth target or no node visibility flags to read back");
    return;
  }
  const auto second_phase = engine_second_phase(answers);
  if (!second_phase) {
    state.SkipWithError("the second culling phase's commands could not be read back");
    return;
  }
  const auto& layout = *engine_depth->second.texture;
  const double engine_covered =
      tavik_bench::covered_share(engine_depth->second.contents, layout.row_pitch, layout.width, layout.height);

  // Read once the shown frames have composed the world's meshes.
  static tavik_bench::SceneGeometry* const geometry =
      new tavik_bench::SceneGeometry(tavik_bench::read_scene_geometry(*g->devices[0], scene->content().world()));
  static const std::vector<tavik_bench::SceneInstance> hierarchy = geometry->instances;
  if (frame_transforms.empty() || node_boxes.empty() || !frame_camera) {
    state.SkipWithError("the world transforms or the node boxes of the frame read could not be read back");
    return;
  }
  // The peer places the instances where the engine drew and culled them in that frame.
  const std::uint64_t moved_on_gpu = tavik_bench::place_by_gpu_transforms(*geometry, hierarchy, frame_transforms);
  tavik_bench::take_node_boxes(*geometry, node_boxes);
  const auto* raster =
      dynamic_cast<const tavik_scene_runtime::raster_world::RasterWorld*>(world.neighbours().raster_world.get());
  if (raster == nullptr || levels.empty()) {
    state.SkipWithError("the world has no raster lists or no level-of-detail designation");
    return;
  }
  using tavik_scene_runtime::raster_world::RasterStage;
  // The stages the opaque pass draws: water too unless it has targets of its own.
  std::vector<RasterStage> stages{RasterStage::Opaque, RasterStage::AlphaTested};
  if (!tavik_visibility_buffer::kSeparateWaterTargets.get()) stages.push_back(RasterStage::Water);
  const auto parts = tavik_bench::raster_parts_by_node(*geometry, *raster, stages);
  // The peer tests its cut-out parts with the engine's maps and cutoffs.
  static const auto materials = tavik_bench::cut_out_materials(*g->devices[0], scene->content(), parts);
  if (!materials) {
    state.SkipWithError(materials.error().c_str());
    return;
  }
  for (const auto& [node, node_parts] : parts) {
    for (const tavik_bench::NodeRasterPart& part : node_parts) {
      if (part.cut_out && !materials->by_slot.contains(part.draw_slot)) {
        state.SkipWithError("a cut-out part streamed in after the peer read the cut-out materials");
        return;
      }
    }
  }
  static RasterPeer* const peer = new RasterPeer(*geometry, materials->maps);
  const tavik_camera::Camera& camera = *frame_camera;
  const std::vector<PlacedPart> placed = frustum_parts(*geometry, parts, camera);

  // The GPU seconds of one rendering of `list`, the share of the depth target
  // it covered and the instances that own a texel of it.
  const auto peer_time = [&](std::span<const PeerDraw> list) {
    peer->draw(list);  // the driver compiles the pipelines on first use
    double seconds = 0;
    for (int run = 0; run < kPeerRuns; ++run) seconds += peer->draw(list);
    auto [covered, owners] = peer->covered();
    return std::tuple(seconds / kPeerRuns, covered, std::move(owners));
  };
  // The peer: every instance in the frustum at its designated level.
  const std::vector<PeerDraw> draws =
      designated_draws(*geometry, placed, levels, camera, materials->by_slot, [](std::uint32_t) { return true; });
  const auto [peer_seconds, peer_covered, owners] = peer_time(draws);
  if (peer_covered == 0.0) {
    state.SkipWithError("the peer drew no surface into its depth target");
    return;
  }
  // The floor: only the instances that own a texel of the peer's own depth pre-pass, at the same levels.
  const std::vector<PeerDraw> floor = designated_draws(*geometry, placed, levels, camera, materials->by_slot,
                                                       [&owners](std::uint32_t i) { return owners.contains(i); });
  const auto [floor_seconds, floor_covered, floor_owners] = peer_time(floor);
  // The floor shows what the engine's frame shows: the same nodes, as many texels.
  const auto engine_visibility = answers.find(kEngineVisibility);
  if (engine_visibility == answers.end() || !engine_visibility->second.texture) {
    state.SkipWithError("the frame has no visibility buffer to read back");
    return;
  }
  const auto engine_nodes =
      engine_visible_nodes(engine_visibility->second.contents, engine_visibility->second.texture->row_pitch);
  std::map<std::uint32_t, std::uint64_t> floor_nodes;
  for (const auto& [i, texels] : floor_owners) floor_nodes[geometry->instances[i].slot] += texels;
  const tavik_bench::VisibleSetComparison against_frame = tavik_bench::compare_visible_sets(engine_nodes, floor_nodes);
  // The floor's depth, kept before the next rendering replaces it.
  const auto* floor_depth_bytes = static_cast<const std::byte*>(peer->depth_copy.mapped);
  const std::vector<std::byte> floor_depth(floor_depth_bytes,
                                           floor_depth_bytes + std::size_t{frame_width} * frame_height * 4);

  // The engine's first phase draws the instances its frame showed the frame
  // before, in the frustum, at their designated levels; its second phase
  // only more of the peer's draws.
  const std::vector<PeerDraw> shown_before = flagged_draws(*geometry, draws, previous_nodes->second.contents);
  std::uint64_t second_phase_draws = 0;
  std::uint64_t second_phase_triangles = 0;
  for (const auto& [slot, work] : *second_phase) {
    second_phase_draws += work.instances;
    second_phase_triangles += work.instances * (work.index_count / 3);
  }
  const std::vector<SecondPhaseDraw> second_phase_drawn = engine_second_phase_nodes(answers);
  if (second_phase_drawn.size() != second_phase_draws) {
    state.SkipWithError("the second culling phase's per-draw entries could not be read back");
    return;
  }
  std::vector<SlotNode> second_phase_nodes;
  std::uint64_t near_first_draws = 0;
  for (const SecondPhaseDraw& d : second_phase_drawn) {
    second_phase_nodes.push_back(d.draw);
    near_first_draws += d.near_first ? 1 : 0;
  }
  const std::uint64_t outside = draws_outside(*second_phase, second_phase_nodes, draws, *geometry);
  // The peer drawing what the engine's culling kept, both phases: how much
  // of the engine's time is its raster (vertex pulling, indirect draws) and
  // not what its cull keeps.
  const std::set<SlotNode> second_phase_set(second_phase_nodes.begin(), second_phase_nodes.end());
  std::vector<PeerDraw> survivors = shown_before;
  for (const PeerDraw& d : draws) {
    if (second_phase_set.contains({d.draw_slot, geometry->instances[d.constants.instance].slot})) {
      survivors.push_back(d);
    }
  }
  const double survivors_seconds = std::get<0>(peer_time(survivors));
  // What the cull keeps that the camera does not see: the first phase's
  // guess (drawn because shown the frame before, owning no texel now), and
  // the second phase's draws beyond the newly shown ones (boxes the depth
  // pyramid cannot hide: too large, or the pyramid too coarse; not told apart).
  const std::uint64_t floor_shown_before = flagged_draws(*geometry, floor, previous_nodes->second.contents).size();
  const std::uint64_t newly_shown = floor.size() - floor_shown_before;
  state.counters["engine_phase1_draws"] = static_cast<double>(shown_before.size());
  state.counters["engine_phase2_draws"] = static_cast<double>(second_phase_draws);
  state.counters["engine_phase2_triangles"] = static_cast<double>(second_phase_triangles);
  state.counters["engine_survivor_draws"] = static_cast<double>(shown_before.size() + second_phase_draws);
  state.counters["floor_draws"] = static_cast<double>(floor.size());
  state.counters["hidden_by_phase1_guess"] = static_cast<double>(shown_before.size() - floor_shown_before);
  state.counters["hidden_past_pyramid"] =
      static_cast<double>(second_phase_draws > newly_shown ? second_phase_draws - newly_shown : 0);
  state.counters["engine_draws_outside_peer"] = static_cast<double>(outside);
  // The second phase's draws of instances that own no floor texel, by what
  // would have hidden them: nothing a box test can do (`past_pyramid_box_size`:
  // the box's screen rectangle reaches a texel farther than its nearest
  // point, so only a tighter bound than the box would); a test reading the
  // frame's depth at full resolution over the rectangle
  // (`past_pyramid_resolution`: the pyramid's texels too coarse for the box);
  // or the engine's own test on a pyramid of the frame's depth, as this bench
  // builds it (`past_pyramid_own_test`: the engine's cull saw other inputs).
  std::map<std::uint32_t, std::uint32_t> instance_of_slot;
  for (std::uint32_t i = 0; i < geometry->instances.size(); ++i) instance_of_slot[geometry->instances[i].slot] = i;
  const tavik_bench::CpuPyramid pyramid =
      tavik_bench::cpu_pyramid(engine_depth->second.contents, layout.row_pitch, frame_width, frame_height);
  const std::optional<tavik_bench::CpuPyramid> first_phase_pyramid = engine_pyramid(answers, kEnginePyramid, pyramid);
  const std::optional<tavik_bench::CpuPyramid> near_first_pyramid =
      engine_pyramid(answers, kEngineNearPyramid, pyramid);
  if (!first_phase_pyramid || (!near_first_pyramid && near_first_draws > 0)) {
    state.SkipWithError("the frame's depth pyramids could not be read back");
    return;
  }
  std::uint64_t past_box_size = 0;
  std::uint64_t past_resolution = 0;
  std::uint64_t past_phase1_holes = 0;
  std::uint64_t past_own_test = 0;
  std::uint64_t past_phase1_holes_near_first = 0;
  std::uint64_t past_box_size_part_hides = 0;
  std::uint64_t past_box_size_cut_out_gaps = 0;
  std::array<std::uint64_t, 2> past_box_size_split_hides{};
  std::uint64_t past_box_size_chunk_hides = 0;
  std::uint64_t past_frame_shown = 0;
  std::uint64_t past_box_size_frame_shown = 0;
  std::map<SlotNode, const PeerDraw*> draw_of;
  for (const PeerDraw& d : draws) draw_of[{d.draw_slot, geometry->instances[d.constants.instance].slot}] = &d;
  for (const SecondPhaseDraw& d : second_phase_drawn) {
    const auto [slot, node] = d.draw;
    const auto found = instance_of_slot.find(node);
    if (found == instance_of_slot.end() || owners.contains(found->second)) continue;
    const tavik_bench::SceneInstance& instance = geometry->instances[found->second];
    const bool frame_shown = engine_nodes.contains(node);
    past_frame_shown += frame_shown ? 1 : 0;
    const glm::mat4 to_clip = camera.current.world_to_clip * instance.world_from_local;
    const auto hidden = [&](const std::optional<tavik_bench::BoxFootprint>& footprint) {
      return footprint &&
             tavik_bench::hidden_at_full_resolution(engine_depth->second.contents, layout.row_pitch, *footprint);
    };
    const auto footprint = box_footprint(tavik_bench::instance_box(*geometry, instance), to_clip);
    if (!hidden(footprint)) {
      ++past_box_size;
      past_box_size_frame_shown += frame_shown ? 1 : 0;
      if (footprint && tavik_bench::hidden_at_full_resolution(floor_depth, std::size_t{frame_width} * 4, *footprint)) {
        ++past_box_size_cut_out_gaps;
      }
      const auto drawn = draw_of.find({slot, node});
      if (drawn != draw_of.end() && hidden(box_footprint(part_box(*geometry, *drawn->second), to_clip))) {
        ++past_box_size_part_hides;
      }
      if (drawn != draw_of.end() && chunk_boxes_hidden(*geometry, *drawn->second, to_clip, 128, hidden)) {
        ++past_box_size_chunk_hides;
      }
      const tavik_bench::LocalBox box = tavik_bench::instance_box(*geometry, instance);
      past_box_size_split_hides[0] += sub_boxes_hidden(box, to_clip, 2, hidden) ? 1 : 0;
      past_box_size_split_hides[1] += sub_boxes_hidden(box, to_clip, 4, hidden) ? 1 : 0;
    } else if (!tavik_bench::cpu_pyramid_hides(pyramid, *footprint)) {
      ++past_resolution;
    } else if (!tavik_bench::cpu_pyramid_hides(
                   d.near_first || !near_first_pyramid ? *first_phase_pyramid : *near_first_pyramid, *footprint)) {
      ++past_phase1_holes;
      past_phase1_holes_near_first += d.near_first ? 1 : 0;
    } else {
      ++past_own_test;
    }
  }
  state.counters["past_pyramid_box_size"] = static_cast<double>(past_box_size);
  state.counters["past_pyramid_frame_shown"] = static_cast<double>(past_frame_shown);
  state.counters["box_size_frame_shown"] = static_cast<double>(past_box_size_frame_shown);
  state.counters["box_size_part_box_hides"] = static_cast<double>(past_box_size_part_hides);
  state.counters["box_size_floor_depth_hides"] = static_cast<double>(past_box_size_cut_out_gaps);
  state.counters["box_size_halves_hide"] = static_cast<double>(past_box_size_split_hides[0]);
  state.counters["box_size_quarters_hide"] = static_cast<double>(past_box_size_split_hides[1]);
  state.counters["box_size_chunk_boxes_hide"] = static_cast<double>(past_box_size_chunk_hides);
  state.counters["past_pyramid_resolution"] = static_cast<double>(past_resolution);
  state.counters["past_pyramid_phase1_holes"] = static_cast<double>(past_phase1_holes);
  state.counters["phase1_holes_near_first"] = static_cast<double>(past_phase1_holes_near_first);
  state.counters["engine_phase2_near_first_draws"] = static_cast<double>(near_first_draws);
  state.counters["past_pyramid_own_test"] = static_cast<double>(past_own_test);

  const auto [instances, triangles] = work_of(draws);
  const auto [floor_instances, floor_triangles] = work_of(floor);
  state.counters["engine_phase1_triangles"] = static_cast<double>(work_of(shown_before).second);
  state.counters["survivors_peer_ms"] = survivors_seconds * 1e3;
  state.counters["over_survivors_peer"] = engine_seconds / survivors_seconds;
  // Where the CPU's form of the designation picks another level than the world's kernel.
  std::uint64_t lod_disagreements = 0;
  std::set<std::uint32_t> in_frustum;
  for (const PlacedPart& p : placed) in_frustum.insert(p.instance);
  const auto lod_constants = tavik_bench::lod_constants_of(camera);
  for (const std::uint32_t i : in_frustum) {
    const tavik_bench::SceneInstance& instance = geometry->instances[i];
    const auto last =
        static_cast<std::uint32_t>(geometry->meshes[instance.mesh].streamed->num_mesh_parts_per_lod.size() - 1);
    const std::uint32_t cpu = std::min(tavik_bench::designated_lod(*geometry, instance, lod_constants), last);
    lod_disagreements += std::min(word_at(levels, instance.slot).value_or(0), last) != cpu ? 1 : 0;
  }
  // Nodes the frame shows that the frame before did not, and the other way
  // round: with the camera held, what the first phase's guess misses.
  std::uint64_t flag_changes = 0;
  for (std::size_t n = 0; n < visible_nodes->second.contents.size() * 8; ++n) {
    const auto node = static_cast<std::uint32_t>(n);
    if (node_flagged(visible_nodes->second.contents, node) != node_flagged(previous_nodes->second.contents, node)) {
      ++flag_changes;
    }
  }
  std::uint64_t engine_shown = 0;
  std::uint64_t shown_not_owned = 0;
  for (std::uint32_t i = 0; i < geometry->instances.size(); ++i) {
    if (!node_flagged(visible_nodes->second.contents, geometry->instances[i].slot)) continue;
    ++engine_shown;
    shown_not_owned += owners.contains(i) ? 0 : 1;
  }
  state.counters["engine_ms"] = engine_seconds * 1e3;
  state.counters["peer_ms"] = peer_seconds * 1e3;
  state.counters["over_peer"] = engine_seconds / peer_seconds;
  state.counters["instances"] = static_cast<double>(instances);
  state.counters["triangles"] = static_cast<double>(triangles);
  state.counters["engine_covered"] = engine_covered;
  state.counters["peer_covered"] = peer_covered;
  state.counters["floor_ms"] = floor_seconds * 1e3;
  state.counters["over_floor"] = engine_seconds / floor_seconds;
  state.counters["floor_instances"] = static_cast<double>(floor_instances);
  state.counters["floor_triangles"] = static_cast<double>(floor_triangles);
  state.counters["engine_shown_instances"] = static_cast<double>(engine_shown);
  state.counters["engine_shown_not_floor"] = static_cast<double>(shown_not_owned);
  state.counters["lod_disagreements"] = static_cast<double>(lod_disagreements);
  state.counters["frame_nodes"] = static_cast<double>(against_frame.frame_nodes);
  state.counters["floor_nodes"] = static_cast<double>(against_frame.peer_nodes);
  state.counters["frame_nodes_not_floor"] = static_cast<double>(against_frame.only_frame);
  state.counters["floor_nodes_not_frame"] = static_cast<double>(against_frame.only_peer);
  state.counters["frame_texels"] = static_cast<double>(against_frame.frame_texels);
  state.counters["frame_nodes_not_floor_texels"] = static_cast<double>(against_frame.only_frame_texels);
  state.counters["floor_nodes_not_frame_texels"] = static_cast<double>(against_frame.only_peer_texels);
  state.counters["floor_texels"] = static_cast<double>(against_frame.peer_texels);
  state.counters["instances_moved_on_gpu"] = static_cast<double>(moved_on_gpu);
  state.counters["engine_shown_changed"] = static_cast<double>(flag_changes);
  if (!against_frame.agree(kFloorTexelTolerance, kFloorNodeTolerance)) {
    state.SkipWithError(fmt::format("the floor shows {} nodes the frame does not (at {} texels) and misses {} of its "
                                    "{} (at {} of its texels), and covers {} texels where the frame covers {}",
                                    against_frame.only_peer, against_frame.only_peer_texels, against_frame.only_frame,
                                    against_frame.frame_nodes, against_frame.only_frame_texels,
                                    against_frame.peer_texels, against_frame.frame_texels)
                            .c_str());
    return;
  }
  if (outside != 0) {
    state.SkipWithError(fmt::format("the engine drew {} mesh parts of nodes that the peer draws at another level or "
                                    "not at all",
                                    outside)
                            .c_str());
  }
}

BENCHMARK(BM_RasterOpaquePass)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kCameras - 1, 1), {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
