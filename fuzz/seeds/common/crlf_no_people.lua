ValdrakeDB = {
	["sessions"] = {
		"x", -- [1]
		2.5, -- [2]
	},
}
