
ValdrakeDB = {
	["people"] = {
		["Dorn-Forever"] = {
			["note"] = "Warrior, great puller",
			["rating"] = 4,
		},
		["Bryn-Forever"] = {
			["note"] = "Steady healer, knows Molten Core",
			["rating"] = 5,
		},
	},
	["sessions"] = {
	},
	["settings"] = {
		["autoShare"] = true,
	},
}
