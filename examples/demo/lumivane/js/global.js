// The project's global script: runs once when the project starts, before
// the first page is shown. Pages reach it as Global.

var pagesShown = 0;

function Main() {
	RazurOduzi.Log("Demo House started");
}

// The page the panel shows first.
function GetFirstPage() {
	return "Start.html";
}

// A slider gang's ProgramPreset(preset) stores its levels as a preset: it
// calls this once for each of its sliders.
function ProgramPresetLevel(area, join, preset, channel, level) {
	RazurOduzi.Log("Preset " + preset + " of area " + area + ": channel " + channel + " at " + level);
}

// Scenes of the living room (area 1), from the start page's buttons.
function AllOn() {
	RazurOduzi.SendPreset(1, 255, 1);
}

function AllOff() {
	RazurOduzi.SendPreset(1, 255, 4);
}

// The address of the front door's camera, from the project's settings.
function CameraURL() {
	return RazurOduzi.Config.CameraURL;
}
