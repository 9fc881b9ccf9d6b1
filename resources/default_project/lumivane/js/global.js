// The project's global script: runs once when the project starts, before
// the first page is shown. Pages reach it as Global.

function Main() {
	RazurOduzi.Log("New Project started");
}

// The page the panel shows first.
function GetFirstPage() {
	return "Start.html";
}
