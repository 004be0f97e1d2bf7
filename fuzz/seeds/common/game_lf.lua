ValdrakeDB = {
	["people"] = {
		["Anna"] = {
			["note"] = "a \"b\" }{ \\",
			["rank"] = 3,
		},
	},
	["sessions"] = {
		{
			["startLocal"] = 1710014712,
			["zones"] = {
				{
					["instanceType"] = "party",
					["instance"] = "A",
				}, -- [1]
			},
			["stop"] = true,
		}, -- [1]
	},
}
BrackwenStatsDB = nil
