ValdrakeDB = {
	["a"] = 1,
	["people"] = {
		["x"] = { 1, 2; [3] = -0x1F, },
	}
}
