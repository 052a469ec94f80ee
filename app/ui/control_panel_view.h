#pragma once

// The views of the control panel, in the order of its navigation.
enum class ControlPanelView { home, personalNotes, textSnippets, agent, dictionary };
