// The user script: the place for a site's own additions.

function Main() {
	RazurOduzi.Log("User script ready");
}
