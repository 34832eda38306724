-- Two seeded leaders were given more copiers than their own limit allows (196 of 150 and
-- 108 of 100), so the broker would have shown full strategies over capacity. Databases
-- seeded before the generator kept the count within the limit get the generator's figures.
update public.sub_accounts set copy_followers_count = 135
where id = 'ca8f4030-5440-54b5-9ee5-724aa99c69c3' and copy_max_followers = 150 and copy_followers_count > 150;
update public.sub_accounts set copy_followers_count = 90
where id = 'ca4a5e4f-afb6-5e51-95c3-b35f2583f829' and copy_max_followers = 100 and copy_followers_count > 100;
