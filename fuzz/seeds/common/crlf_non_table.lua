ValdrakeDB = {
	["people"] = "x",
	["s"] = { ["people"] = {} },
}
