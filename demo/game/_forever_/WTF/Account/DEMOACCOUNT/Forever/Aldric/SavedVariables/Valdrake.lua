
ValdrakeItems = {
	["done"] = true,
	["scanned"] = 1797358000,
	["char"] = "Aldric-Forever",
	["items"] = {
		{
			["id"] = 16800,
			["name"] = "Arcanist Boots",
			["slot"] = "Head",
			["count"] = 1,
		}, -- [1]
		{
			["id"] = 16802,
			["name"] = "Arcanist Belt",
			["slot"] = "Waist",
			["count"] = 1,
		}, -- [2]
		{
			["id"] = 18814,
			["name"] = "Choker of the Fire Lord",
			["slot"] = "Neck",
			["count"] = 1,
		}, -- [3]
		{
			["id"] = 17077,
			["name"] = "Crimson Shocker",
			["slot"] = "Ranged",
			["count"] = 1,
		}, -- [4]
		{
			["id"] = 19147,
			["name"] = "Ring of Spell Power",
			["slot"] = "Finger",
			["count"] = 1,
		}, -- [5]
		{
			["id"] = 18646,
			["name"] = "The Eye of Divinity",
			["slot"] = "Trinket",
			["count"] = 1,
		}, -- [6]
	},
}
