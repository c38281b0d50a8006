<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>Quenlark</name>
    <message>
        <source>reEncodeReason.crop</source>
        <translation>crop is set</translation>
    </message>
    <message>
        <source>reEncodeReason.overlap</source>
        <translation>clips overlap</translation>
    </message>
    <message>
        <source>reEncodeReason.noClips</source>
        <translation>no clips</translation>
    </message>
    <message>
        <source>reEncodeReason.format</source>
        <translation>format needs re-encoding</translation>
    </message>
    <message>
        <source>reEncodeReason.gaps</source>
        <translation>the timeline has gaps</translation>
    </message>
    <message>
        <source>reEncodeReason.speed</source>
        <translation>a clip changes speed</translation>
    </message>
    <message>
        <source>reEncodeReason.differ</source>
        <translation>%d of %d clips differ in format</translation>
    </message>
</context>
</TS>
