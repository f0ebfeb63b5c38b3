// The demo's properties: every frame publishes one "PSNP" with the demo's
// values, and the per-frame counter starts each frame at 0.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "examples/demo_properties.h"
#include "support/paused_instance.h"
#include "vantrel/sampling/string_table.h"

using DemoProperties = PausedInstance;

// Three frames run back to back and a single Consume handles everything they queued, so the
// recorded log holds all three snapshots. The test first collects the name records and snapshots,
// then resolves each property's name hash to its text and compares the values by name.
TEST_F(DemoProperties, EveryFramePublishesTheDemoValues)
{
    const double frame_ms[] = {10.0, 20.0, 12.5};
    for (double ms : frame_ms)
        DemoProperties_Frame(ms);
    ASSERT_EQ(Consume(), VTL_ERROR_NONE);

    std::vector<RecordedMessage> messages = NewLogMessages();
    std::map<uint32_t, std::string> names; // from the "SSMP" records, which come first
    std::vector<DecodedSnapshot> snapshots;
    for (const RecordedMessage& message : messages) {
        if (message.id == "SSMP") {
            EXPECT_TRUE(snapshots.empty()) << "a name arrives before the first snapshot that uses it";
            NameMessage name = DecodeSampleName(message);
            names[name.hash] = name.name;
        } else if (message.id == "PSNP") {
            snapshots.push_back(DecodeSnapshot(message));
        }
    }
    // Fatal on purpose: the loop below indexes snapshots 0 to 2 and would read past the end if one
    // were missing.
    ASSERT_EQ(snapshots.size(), 3u);
    for (uint32_t frame = 0; frame < 3; frame++) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        EXPECT_EQ(snapshots[frame].frame, frame);
        std::map<std::string, double> values;
        for (const DecodedProperty& record : snapshots[frame].properties)
            if (record.name_hash != 0)
                values[names[record.name_hash]] = record.value;
        EXPECT_EQ(values["Frame time (ms)"], frame_ms[frame]);
        EXPECT_EQ(values["Frames"], frame + 1.0);
        EXPECT_EQ(values["Slow frame"], frame == 1 ? 1.0 : 0.0);
        EXPECT_EQ(values["Slow frames"], frame >= 1 ? 1.0 : 0.0);
        EXPECT_EQ(values["Draws this frame"], 10.0 + frame); // counted from 0 again each frame
        // The cast truncates toward zero: 16.7 - 10 gives 6, 16.7 - 20 gives -3 and not -4, and
        // 16.7 - 12.5 gives 4.
        EXPECT_EQ(values["Budget left (ms)"], (double)(int)(16.7 - frame_ms[frame]));
        // Frame 0 has no earlier frame to measure a rate against, so its value is left unchecked.
        if (frame > 0) {
            EXPECT_GT(values["Frames per second"], 0.0) << "a rate needs two frames";
        }
    }
}
