-- Video lessons recorded from the terminal itself: a public storage bucket for
-- the videos and their card pictures, the chapters of each video, and the
-- step that publishes a recording's manifest at sandbox start.

alter table public.tutorials
  add column if not exists chapters jsonb not null default '[]'::jsonb
  check (jsonb_typeof(chapters) = 'array');

insert into storage.buckets (id, name, public, file_size_limit, allowed_mime_types) values
  ('tutorials', 'tutorials', true, 104857600, array['video/webm', 'image/jpeg'])
on conflict (id) do nothing;

drop policy if exists tutorials_media_read on storage.objects;
create policy tutorials_media_read on storage.objects for select using (bucket_id = 'tutorials');

-- Publishes the lessons of a recording (kv-web/tutorials/record.sh writes the
-- manifest; the launcher has copied the files into the bucket's folder):
-- their objects, their rows with addresses under `public_base`, and hides the
-- seeded lessons that still point at the placeholder media host, which no
-- player can reach. Objects of earlier recordings are forgotten. Returns the
-- number of lessons published.
create or replace function kv_meta.publish_tutorials(manifest jsonb, public_base text)
returns integer
language plpgsql
set search_path = pg_catalog, public
as $$
declare
  lessons jsonb := manifest -> 'lessons';
  bad text;
begin
  if jsonb_typeof(lessons) is distinct from 'array' then
    raise exception 'the tutorials manifest has no lessons array';
  end if;
  if public_base !~ '^https?://[^\s]+$' then
    raise exception 'invalid public address: %', public_base;
  end if;
  select string_agg(coalesce(l ->> 'slug', '?'), ', ') into bad
  from jsonb_array_elements(lessons) l
  where jsonb_typeof(l -> 'id') is distinct from 'number'
     or coalesce(l ->> 'title', '') = ''
     or coalesce(l ->> 'video', '') !~ '^[a-z0-9-]+\.webm$'
     or coalesce(l ->> 'thumbnail', '') !~ '^[a-z0-9-]+\.jpg$'
     or jsonb_typeof(l -> 'chapters') is distinct from 'array'
     or exists (select 1 from jsonb_array_elements(l -> 'chapters') c
                where jsonb_typeof(c -> 'at') is distinct from 'number' or coalesce(c ->> 'title', '') = '');
  if bad is not null then
    raise exception 'invalid lessons in the tutorials manifest: %', bad;
  end if;

  delete from storage.objects where bucket_id = 'tutorials';
  insert into storage.objects (bucket_id, name, owner, metadata)
  select 'tutorials', f.name, null,
         jsonb_build_object('mimetype', f.mime, 'cacheControl', 'max-age=31536000, immutable')
  from jsonb_array_elements(lessons) l
  cross join lateral (values (l ->> 'video', 'video/webm'), (l ->> 'thumbnail', 'image/jpeg')) f(name, mime);

  insert into public.tutorials (id, title, description, module, lesson, level, video_url, thumbnail_url,
                                duration_seconds, sort_order, is_active, chapters)
  select (l ->> 'id')::integer, l ->> 'title', l ->> 'description', l ->> 'module', (l ->> 'lesson')::integer,
         l ->> 'level', public_base || '/' || (l ->> 'video'), public_base || '/' || (l ->> 'thumbnail'),
         (l ->> 'durationSeconds')::integer, coalesce((l ->> 'sortOrder')::integer, 0), true, l -> 'chapters'
  from jsonb_array_elements(lessons) l
  on conflict (id) do update set
    title = excluded.title, description = excluded.description, module = excluded.module,
    lesson = excluded.lesson, level = excluded.level, video_url = excluded.video_url,
    thumbnail_url = excluded.thumbnail_url, duration_seconds = excluded.duration_seconds,
    sort_order = excluded.sort_order, is_active = true, chapters = excluded.chapters, updated_at = now();

  update public.tutorials set is_active = false, updated_at = now()
  where is_active and video_url like 'https://media.korvane.example/%';
  return jsonb_array_length(lessons);
end
$$;
revoke all on function kv_meta.publish_tutorials(jsonb, text) from public;
